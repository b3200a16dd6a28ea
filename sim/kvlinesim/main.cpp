// kvlinesim: serves a simulated installation on pseudo-terminals, one per
// segment, so the programs run without hardware:
//   kvlinesim [installation.conf]        prints the path of each segment
//   (without an argument: kvlinesim.conf beside the program)
//   KV_CONVERTERS=<path>[:<path>] kvcontrolext
// The terminal side behaves as a converter: every byte on the segment comes
// back, the program's own bytes included (the echo). Runs until SIGINT,
// SIGTERM or SIGHUP.
//
// The paths it prints are its own: links in a private folder to the
// terminals, removed when it stops. The terminals' own numbers go to the next
// program that asks for a pseudo-terminal as soon as kvlinesim closes them, and
// a station still configured for one would open it and talk to whatever is
// there; a link that is gone lists no converter.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ProgramPath.h"
#include "sim/SimInstallation.h"
#include "sim/SimLine.h"
#include "sim/SimPtyEndpoint.h"
#include "sim/SimPtyServer.h"

namespace {

std::atomic<bool> Stop{false};

void OnSignal(int) { Stop = true; }

// The private folder of the links, mode 0700 below $TMPDIR (or /tmp); the
// links and the folder go when it does.
class TLinkFolder {
public:
    TLinkFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvlinesim-XXXXXX";
        if (::mkdtemp(pattern.data())) folder_ = pattern;
    }
    ~TLinkFolder() {
        for (const std::string& link : links_) ::unlink(link.c_str());
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }
    TLinkFolder(const TLinkFolder&) = delete;
    TLinkFolder& operator=(const TLinkFolder&) = delete;

    bool Ok() const { return !folder_.empty(); }
    const std::string& Path() const { return folder_; }
    // A link Name to Target in the folder; its path, or empty when it cannot be made.
    std::string Link(const std::string& Name, const std::string& Target) {
        std::string path = folder_ + "/" + Name;
        if (::symlink(Target.c_str(), path.c_str()) != 0) return {};
        links_.push_back(path);
        return path;
    }

private:
    std::string folder_;
    std::vector<std::string> links_;
};

}  // namespace

int main(int argc, char** argv) {
    // The default installation sits beside the program, as the build and the
    // install put it.
    const std::string path = argc > 1 ? argv[1] : kv::ProgramDir() + "kvlinesim.conf";
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: kvlinesim [installation.conf]\n");
        return 2;
    }
    kv::TSimLine line;  // real time
    kv::TSimInstallation installation(line);
    std::string error;
    if (!installation.LoadFile(path, error)) {
        std::fprintf(stderr, "kvlinesim: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    // Signals are taken before the links exist, so a stop never leaves them behind.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);

    std::vector<std::unique_ptr<kv::TSimPtyEndpoint>> ptys;
    TLinkFolder links;  // after the terminals: the links go first
    if (!links.Ok()) {
        std::fprintf(stderr, "kvlinesim: cannot make a folder for the links: %s\n",
                     std::generic_category().message(errno).c_str());
        return 1;
    }
    std::vector<std::string> paths;
    std::string converters;
    for (const int segment : installation.Segments()) {
        ptys.push_back(std::make_unique<kv::TSimPtyEndpoint>(line, segment));
        if (!ptys.back()->Ok()) {
            std::fprintf(stderr, "kvlinesim: cannot open a pseudo-terminal: %s\n",
                         std::generic_category().message(errno).c_str());
            return 1;
        }
        paths.push_back(links.Link("segment" + std::to_string(paths.size() + 1), ptys.back()->Path()));
        if (paths.back().empty()) {
            std::fprintf(stderr, "kvlinesim: cannot link %s in %s: %s\n", ptys.back()->Path().c_str(),
                         links.Path().c_str(), std::generic_category().message(errno).c_str());
            return 1;
        }
        converters += (converters.empty() ? "" : ":") + paths.back();
    }
    std::printf("kvlinesim: %zu devices on %zu segments\n", installation.Devices().size(), ptys.size());
    for (size_t i = 0; i < paths.size(); ++i)
        std::printf("segment %zu: %s (%s)\n", i + 1, paths[i].c_str(), ptys[i]->Path().c_str());
    std::printf("KV_CONVERTERS=%s\n", converters.c_str());
    std::fflush(stdout);

    std::vector<kv::TSimPtyEndpoint*> served;
    served.reserve(ptys.size());
    for (auto& p : ptys) served.push_back(p.get());
    kv::ServePtys(line, served, Stop);
    return 0;
}

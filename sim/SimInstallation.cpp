/*
 * Builds a simulated installation from text, one line at a time. Load numbers the lines and hands
 * each to LoadLine. LoadLine drops '#' comments and splits the line into words, then either adds a
 * segment to the shared line or builds a device on the most recent segment. LoadFile reads a whole
 * file and passes it to Load. Loading stops at the first bad line, with its number put before the
 * error; the segments and devices added before that line stay.
 */
#include "sim/SimInstallation.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace kv {

namespace {

// Accepts a string only when from_chars consumes all of it, so trailing characters, overflow
// (result_out_of_range) and an empty string all fail.
bool ParseInt(const std::string& S, int& Value, int Base = 10) {
    const char* first = S.data();
    const char* last = S.data() + S.size();
    // The prefix is skipped only when digits follow it, so "0x" on its own keeps the prefix and
    // fails at the 'x'; with Base 16, "0x165" and "165" give the same value.
    if (Base == 16 && S.size() > 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) first += 2;
    const auto [End, Error] = std::from_chars(first, last, Value, Base);
    return Error == std::errc() && End == last && first != last;
}

// Both bounds are inclusive: InRange(channels, 0, 512) accepts 0 and 512.
bool InRange(int V, int Lo, int Hi) { return V >= Lo && V <= Hi; }

}  // namespace

bool TSimInstallation::Load(const std::string& Text, std::string& Error) {
    std::istringstream in(Text);
    std::string line;
    // Counting starts at 1 and matches what an editor shows. getline also returns a last line that
    // has no newline.
    for (int no = 1; std::getline(in, line); ++no) {
        if (!LoadLine(line, Error)) {
            Error.insert(0, "line " + std::to_string(no) + ": ");
            return false;
        }
    }
    return true;
}

bool TSimInstallation::LoadFile(const std::string& Path, std::string& Error) {
    std::ifstream file(Path);
    if (!file) {
        Error = "cannot read " + Path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    return Load(text.str(), Error);
}

bool TSimInstallation::LoadLine(const std::string& Line, std::string& Error) {
    // find returns npos when there is no '#', and substr then keeps the whole line.
    std::istringstream in(Line.substr(0, Line.find('#')));
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    // Blank lines and comment-only lines are accepted and change nothing.
    if (w.empty()) return true;
    const std::string& what = w[0];
    if (what == "segment") {
        // The index AddSegment returns is kept; every device line after this one goes on
        // segments_.back().
        segments_.push_back(line_.AddSegment());
        return true;
    }
    if (segments_.empty()) {
        Error = "a device before the first segment";
        return false;
    }
    const int segment = segments_.back();
    int a = 0, b = 0;
    // At least five words: keyword, number, kind, version and channel count; any further words are
    // options. With fewer words the line falls through to the generic error at the end.
    if (what == "console" && w.size() >= 5) {
        int channels = 0;
        TSimConsoleKind kind;
        if (w[2] == "ordinary")
            kind = TSimConsoleKind::Ordinary;
        else if (w[2] == "hv")
            kind = TSimConsoleKind::HighVoltage;
        else if (w[2] == "motor")
            kind = TSimConsoleKind::Motor;
        else {
            Error = "unknown console kind " + w[2];
            return false;
        }
        // For example, "console 12 hv 0x165 48" gives a = 12, b = 0x165 (parsed as hexadecimal)
        // and channels = 48.
        if (!ParseInt(w[1], a) || !InRange(a, 1, 199) || !ParseInt(w[3], b, 16) || !ParseInt(w[4], channels) ||
            !InRange(channels, 0, 512)) {
            Error = "console <1..199> <kind> <version> <channels 0..512>";
            return false;
        }
        // The console is built before its options are read so that they can set its fields. It
        // joins devices_ only after every option has passed, so a bad option throws it away.
        auto console = std::make_unique<TSimConsole>(line_, segment, a, kind, b, channels);
        for (size_t i = 5; i < w.size(); ++i) {
            const auto eq = w[i].find('=');
            const std::string key = w[i].substr(0, eq);
            // A word without '=' has an empty value. For tag the empty value fails ParseInt; for
            // open it yields no channels.
            const std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            int n = 0;
            // A tag outside 0..255, or one that does not parse, is reported below as an unknown
            // option.
            if (key == "tag" && ParseInt(value, n) && InRange(n, 0, 255)) {
                console->LinkTag = n;
            } else if (key == "open") {
                std::istringstream list(value);
                for (std::string ch; std::getline(list, ch, ',');) {
                    // Channels are 1-based here and 0-based on the console: "open=3,5" sets
                    // indices 2 and 4. With 0 channels the range 1..0 is empty, so any open
                    // channel is refused.
                    if (!ParseInt(ch, n) || !InRange(n, 1, channels)) {
                        Error = "open channel " + ch + " is not 1.." + std::to_string(channels);
                        return false;
                    }
                    console->SetChannelOhms(n - 1, 1e6);
                }
            } else {
                Error = "unknown console option " + w[i];
                return false;
            }
        }
        devices_.push_back(std::move(console));
    } else if (what == "radio" && w.size() == 3 && ParseInt(w[1], a) && InRange(a, 240, 254) && ParseInt(w[2], b, 16)) {
        devices_.push_back(std::make_unique<TSimRadioModule>(line_, segment, a, b));
    } else if (what == "remote" && w.size() == 2 && ParseInt(w[1], a, 16)) {
        devices_.push_back(std::make_unique<TSimRemoteControl>(line_, segment, a));
    } else if (what == "station" && w.size() == 3 && ParseInt(w[1], a) && InRange(a, 1, 255) && ParseInt(w[2], b) &&
               InRange(b, 0, 255)) {
        devices_.push_back(std::make_unique<TSimStation>(line_, segment, static_cast<uint8_t>(a),
                                                         static_cast<uint8_t>(b), static_cast<unsigned>(a)));
    } else {
        // This covers unknown keywords as well as known ones with the wrong word count or bad
        // values, and quotes the raw line, comment included.
        Error = "cannot read \"" + Line + "\"";
        return false;
    }
    return true;
}

}  // namespace kv

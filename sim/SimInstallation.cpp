#include "sim/SimInstallation.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace kv {

namespace {

bool ParseInt(const std::string& S, int& Value, int Base = 10)
{
    const char* First = S.data();
    const char* Last = S.data() + S.size();
    if (Base == 16 && S.size() > 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) First += 2;
    const auto [End, Error] = std::from_chars(First, Last, Value, Base);
    return Error == std::errc() && End == Last && First != Last;
}

bool InRange(int V, int Lo, int Hi) { return V >= Lo && V <= Hi; }

}  // namespace

bool TSimInstallation::Load(const std::string& Text, std::string& Error)
{
    std::istringstream In(Text);
    std::string Line;
    for (int No = 1; std::getline(In, Line); ++No) {
        if (!LoadLine(Line, Error)) {
            Error = "line " + std::to_string(No) + ": " + Error;
            return false;
        }
    }
    return true;
}

bool TSimInstallation::LoadFile(const std::string& Path, std::string& Error)
{
    std::ifstream File(Path);
    if (!File) {
        Error = "cannot read " + Path;
        return false;
    }
    std::stringstream Text;
    Text << File.rdbuf();
    return Load(Text.str(), Error);
}

bool TSimInstallation::LoadLine(const std::string& Line, std::string& Error)
{
    std::istringstream In(Line.substr(0, Line.find('#')));
    std::vector<std::string> W;
    for (std::string Word; In >> Word;) W.push_back(Word);
    if (W.empty()) return true;
    const std::string& What = W[0];
    if (What == "segment") {
        segments_.push_back(line_.AddSegment());
        return true;
    }
    if (segments_.empty()) {
        Error = "a device before the first segment";
        return false;
    }
    const int Segment = segments_.back();
    int A = 0, B = 0;
    if (What == "console" && W.size() >= 5) {
        int Channels = 0;
        TSimConsoleKind Kind;
        if (W[2] == "ordinary")
            Kind = TSimConsoleKind::Ordinary;
        else if (W[2] == "hv")
            Kind = TSimConsoleKind::HighVoltage;
        else if (W[2] == "motor")
            Kind = TSimConsoleKind::Motor;
        else {
            Error = "unknown console kind " + W[2];
            return false;
        }
        if (!ParseInt(W[1], A) || !InRange(A, 1, 199) || !ParseInt(W[3], B, 16) || !ParseInt(W[4], Channels) ||
            !InRange(Channels, 0, 512)) {
            Error = "console <1..199> <kind> <version> <channels 0..512>";
            return false;
        }
        auto Console = std::make_unique<TSimConsole>(line_, Segment, A, Kind, B, Channels);
        for (size_t I = 5; I < W.size(); ++I) {
            const auto Eq = W[I].find('=');
            const std::string Key = W[I].substr(0, Eq);
            const std::string Value = Eq == std::string::npos ? "" : W[I].substr(Eq + 1);
            int N = 0;
            if (Key == "tag" && ParseInt(Value, N) && InRange(N, 0, 255)) {
                Console->LinkTag = N;
            } else if (Key == "open") {
                std::istringstream List(Value);
                for (std::string Ch; std::getline(List, Ch, ',');) {
                    if (!ParseInt(Ch, N) || !InRange(N, 1, Channels)) {
                        Error = "open channel " + Ch + " is not 1.." + std::to_string(Channels);
                        return false;
                    }
                    Console->SetChannelOhms(N - 1, 1e6);
                }
            } else {
                Error = "unknown console option " + W[I];
                return false;
            }
        }
        devices_.push_back(std::move(Console));
    } else if (What == "radio" && W.size() == 3 && ParseInt(W[1], A) && InRange(A, 240, 254) &&
               ParseInt(W[2], B, 16)) {
        devices_.push_back(std::make_unique<TSimRadioModule>(line_, Segment, A, B));
    } else if (What == "remote" && W.size() == 2 && ParseInt(W[1], A, 16)) {
        devices_.push_back(std::make_unique<TSimRemoteControl>(line_, Segment, A));
    } else if (What == "station" && W.size() == 3 && ParseInt(W[1], A) && InRange(A, 1, 255) &&
               ParseInt(W[2], B) && InRange(B, 0, 255)) {
        devices_.push_back(std::make_unique<TSimStation>(line_, Segment, static_cast<uint8_t>(A),
                                                         static_cast<uint8_t>(B), static_cast<unsigned>(A)));
    } else {
        Error = "cannot read \"" + Line + "\"";
        return false;
    }
    return true;
}

}  // namespace kv

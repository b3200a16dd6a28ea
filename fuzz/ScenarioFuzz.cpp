// Feeds arbitrary bytes to the scenario reader and checks that whatever it
// accepts is a cue the player and the transfers can take safely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/CommonFiles.h"

namespace {

void Require(bool Condition) {
    if (!Condition) std::abort();
}

// Characters of a UTF-8 text (every byte that does not continue a sequence).
size_t CharacterCount(const std::string& Text) {
    size_t count = 0;
    for (unsigned char c : Text) count += (c & 0xC0) != 0x80;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view text(reinterpret_cast<const char*>(Data), Size);
    std::vector<TProjectItem> cues;
    const int failedLine = ReadScenarioText(text, cues);
    Require(failedLine >= 0 && static_cast<size_t>(failedLine) <= Size);

    TProjectList list;
    for (TProjectItem& cue : cues) {
        Require(CharacterCount(cue.TimeText) <= MaxTimeTextLength);
        Require(CharacterCount(cue.Comment) <= MaxCommentLength);
        if (cue.Kind == KindFire) {
            Require(cue.Channel >= 0 && cue.Channel < ScenarioChannelCount);
        } else {
            Require(cue.Kind >= KindMotorCentre && cue.Kind <= KindRotateRight);
            Require(cue.Channel == NoChannel);
            Require(cue.Param1 >= 0 && cue.Param1 <= 255 && cue.Param2 >= 0 && cue.Param2 <= 255);
        }
        list.Add(std::move(cue));
    }
    list.SortByTime();
    for (int i = 1; i < list.Count(); ++i) Require(list.GetItem(i - 1).Time <= list.GetItem(i).Time);
    return 0;
}

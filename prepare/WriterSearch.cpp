/*
 * Polls each bus number once for its version and registers every one that replies, checking
 * Stopped before each number and reporting progress through the list's callback after each.
 */
#include "prepare/WriterSearch.h"

#include "core/kv_encodings.h"
#include "utils/VtMisc.h"

int SearchAll(TControls& List, TPort& Port, const std::function<bool()>& Stopped) {
    List.Clear();
    for (int number = 0; number <= 254 && !(Stopped && Stopped()); ++number) {
        const TPacket packet = req::ReadVersion(number);
        TPacket reply{};
        int converter = -1;
        // The content of the reply does not matter: an answer is a device.
        if (Port.TransactAny(packet, req::ReadVersionReply, reply, converter) == PortOk)
            List.AddDevice(number, converter);
        // The percent is number/255 rounded half up: number 127 gives 49.8, shown as 50, and the
        // last number, 254, gives 99.6, shown as 100.
        if (List.OnSearchProgress) List.OnSearchProgress(static_cast<int>(RoundHalfUp(number / 255.0L * 100)), number);
    }
    return List.Count();
}

// The device list: finders and counts, detection of a device by its bus number,
// the timer-driven search of the line and the unsolicited packets it takes.
#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>

#include "core/kv_controls.h"
#include "core/kv_encodings.h"
#include "platform/Clock.h"
#include "utils/SystemUtils.h"
#include "utils/VtMisc.h"

TControls* ControlList = nullptr;

void CreateControlList(TPortProto& Port) { ControlList = new TControls(Port); }

namespace {

bool IsRadioNumber(int Number) { return Number >= 240 && Number <= 254; }
constexpr int RemoteNumber = 0;
using enc::StationBus;

// The PC station among the items numbered 255; none for anything else.
TSoftControl* AsStation(TCommonDevice& Device) {
    return Device.Number == StationBus ? dynamic_cast<TSoftControl*>(&Device) : nullptr;
}

using enc::CodeAnnounce;
using enc::CodeStationAnswer;
using enc::CodeStationQuery;

constexpr uint32_t DevicePause = 100;     // ms, between the steps of a detection
constexpr uint32_t StationPause = 5;      // ms, between the steps of a station's refresh
constexpr int StationAnswerSpread = 150;  // ms, the answer waits 0 to 149 ms

// The major number of this program's version: the text before the first ".".
uint8_t ProgramMajorVersion() {
    TDivStrings fields(GetProgramVersionStr(), '.');
    return static_cast<uint8_t>(StrToIntZero(fields[0]));
}

// The pause before a station answer: uniform 0 to 149 ms from a generator
// seeded at start-up, so that the stations answering one broadcast spread out.
std::mt19937 AnswerRandom(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                          std::random_device{}());

uint32_t StationAnswerPause() {
    return static_cast<uint32_t>(std::uniform_int_distribution<int>(0, StationAnswerSpread - 1)(AnswerRandom));
}

}  // namespace

TControls::TControls(TPortProto& Port) : SearchTimer(kv::CreateTimer()), port_(&Port) {
    SearchTimer->SetEnabled(false);
    SearchTimer->OnTimer = [this] { SearchTimerTick(); };
}

void TControls::SetPort(TPortProto& Port) {
    port_ = &Port;
    for (const auto& device : items_) device->SetProto(Port);
}

TControls::~TControls() {
    SearchTimer.reset();
    items_.clear();
}

TCommonDevice* TControls::GetItem(int Index) const {
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return items_[Index].get();
}

TCommonDevice* TControls::FindByNumber(int Number) const {
    auto it = std::find_if(items_.begin(), items_.end(), [Number](const auto& D) { return D->Number == Number; });
    return it == items_.end() ? nullptr : it->get();
}

int TControls::ConsoleCount() const {
    return static_cast<int>(
        std::count_if(items_.begin(), items_.end(), [](const auto& D) { return IsConsoleNumber(D->Number); }));
}

int TControls::FirstConsoleIndex() const {
    for (int i = 0; i < Count(); ++i) {
        if (IsConsoleNumber(items_[i]->Number)) return i;
    }
    return -1;
}

int TControls::LastConsoleIndex() const {
    for (int i = Count() - 1; i >= 0; --i) {
        if (IsConsoleNumber(items_[i]->Number)) return i;
    }
    return -1;
}

int TControls::HasRemoteControl() const { return FindByNumber(RemoteNumber) ? 1 : 0; }

int TControls::RadioModuleCount() const {
    return static_cast<int>(
        std::count_if(items_.begin(), items_.end(), [](const auto& D) { return IsRadioNumber(D->Number); }));
}

int TControls::RadioErrorCount() const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(),
                                          [](const auto& D) { return IsRadioNumber(D->Number) && D->LastError != 0; }));
}

int TControls::SoftControlCount() const {
    return static_cast<int>(
        std::count_if(items_.begin(), items_.end(), [](const auto& D) { return D->Number == StationBus; }));
}

TSoftControl* TControls::FindSoftControl(int StationId) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        auto* station = AsStation(**it);
        if (station && station->StationId == StationId) return station;
    }
    return nullptr;
}

TCommonDevice* TControls::AddDevice(int Number, int Port) {
    TCommonDevice* device = FindByNumber(Number);
    if (!device) {
        std::unique_ptr<TCommonDevice> created;
        if (Number == RemoteNumber) {
            created = std::make_unique<TRemoteControl>(Number, *port_);
        } else if (IsConsoleNumber(Number)) {
            int clock = 0;
            uint8_t model = 0;
            if (port_->ReadClock(Number, clock, model, Port, -1) != 0) {
                // No clock answer: an ordinary console of the oldest kind.
                created = std::make_unique<TAutoControl>(Number, *port_);
            } else {
                int count = 0;
                int linkTag = -1;
                if (port_->Identify(Number, count, Port, linkTag) != 0) return nullptr;
                if (model == 'P') {
                    created = std::make_unique<TMotorControl>(Number, *port_);
                } else if (model == 'Q' || model == 'R' || count == 4) {
                    created = std::make_unique<THVControl>(Number, *port_);
                } else {
                    created = std::make_unique<TAutoControl>(Number, *port_);
                }
                created->LinkTag = linkTag;
            }
        } else if (IsRadioNumber(Number)) {
            created = std::make_unique<TRadioModule>(Number, *port_);
        } else {
            return nullptr;  // 200 to 239 and 255 are no device
        }
        device = created.get();
        items_.push_back(std::move(created));
        kv::Sleep(DevicePause);
    }
    // A device that now answers on another converter is followed there.
    device->Port = Port;
    kv::Sleep(DevicePause);
    device->Refresh();
    kv::Sleep(DevicePause);
    device->ReadStatus();
    kv::Sleep(DevicePause);
    if (OnChange) OnChange(Number);
    return device;
}

TSoftControl* TControls::AddSoftControl(int StationId, int Port) {
    TSoftControl* station = FindSoftControl(StationId);
    if (!station) {
        auto created = std::make_unique<TSoftControl>(StationId, *port_);
        station = created.get();
        items_.push_back(std::move(created));
    }
    station->Stale = 0;
    station->Port = Port;
    kv::Sleep(StationPause);
    station->Refresh();
    kv::Sleep(StationPause);
    station->ReadStatus();
    kv::Sleep(StationPause);
    if (OnChange) OnChange(StationBus);
    return station;
}

void TControls::SortByNumber() {
    std::stable_sort(items_.begin(), items_.end(), [](const auto& A, const auto& B) { return A->Number < B->Number; });
}

void TControls::SetSearchMode(uint8_t Mode) {
    Flags = Mode;
    if (Mode & SearchRunning) {
        // Every station known so far must answer again before the next station step.
        for (auto& item : items_) {
            if (auto* station = AsStation(*item)) station->Stale = 1;
        }
        ScanNumber = 240;
        SearchTimer->SetInterval(static_cast<uint32_t>(std::max(port_->Timeout, 1)));
        SearchTimer->SetEnabled(true);
    } else {
        SearchTimer->SetEnabled(false);
    }
}

void TControls::RemoveDevice(int Number) {
    auto it = std::find_if(items_.begin(), items_.end(), [Number](const auto& D) { return D->Number == Number; });
    if (it == items_.end()) return;
    items_.erase(it);
    if (OnChange) OnChange(Number);
}

void TControls::PurgeStaleStations() {
    // Stations still stale since the previous step go; the others must answer
    // again before the next one. No change event for the stations removed.
    std::erase_if(items_, [](const auto& Item) {
        auto* station = AsStation(*Item);
        if (!station) return false;
        if (station->Stale) return true;
        station->Stale = 1;
        return false;
    });
}

void TControls::SearchTimerTick() {
    const int number = std::clamp<int>(ScanNumber, 0, StationBus);
    if (number == StationBus) {
        PurgeStaleStations();
        port_->SendPacket(req::StationQuery(OwnStationId, 0), -1);  // to every station
    } else {
        TPacket reply;
        int port = -1;
        if (port_->TransactAny(req::ReadVersion(number), req::ReadVersionReply, reply, port, number) == 0) {
            AddDevice(number, port);
        } else {
            RemoveDevice(number);
        }
    }
    if (OnSearchProgress) OnSearchProgress(static_cast<int>(RoundHalfUp(number / 255.0 * 100)), number);
    ScanNumber = ScanNumber >= StationBus || ScanNumber < 0 ? 0 : ScanNumber + 1;
}

bool TControls::AnsweredThisStep(int StationId) const {
    // A station answers on every converter it has and each copy reaches every
    // converter here: the first one since the station step is taken, and the
    // others (the answer to its refresh query among them) would only query
    // the station again and again.
    const TSoftControl* station = FindSoftControl(StationId);
    return station && station->Stale == 0;
}

void TControls::AnswerStationQuery(uint8_t Asker) {
    kv::Sleep(StationAnswerPause());
    port_->SendPacket(req::StationAnswer(ProgramMajorVersion(), OwnStationId, Asker), -1);
}

void TControls::HandlePacket(const TPacket& Packet, int Port) {
    const int number = Packet[5];
    if (IsConsoleNumber(number)) {
        if (Packet[0] == CodeAnnounce && (Flags & SearchTakeAnnouncements)) AddDevice(number, Port);
    } else if (const auto message = enc::StationMessageOf(Packet)) {
        if (message->Code == CodeStationQuery) {
            if (message->To == 0 || message->To == OwnStationId) AnswerStationQuery(message->From);
        } else if (message->Code == CodeStationAnswer) {
            // Station numbers run from 1; a query for number 0 would ask every
            // station, so an answer claiming 0 makes no station.
            if ((Flags & SearchTakeAnnouncements) && message->From != 0 && !AnsweredThisStep(message->From))
                AddSoftControl(message->From, Port);
        }
    }
}

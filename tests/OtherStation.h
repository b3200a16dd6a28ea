#pragma once
// Another control station in the same process, on the same simulated line in
// virtual time: its own converters (one on each segment it is given), its own
// port with the thread not started, device list and player, as a second
// operator at the firing site would have them, its player on its own port and
// device list. The firing core keeps a station's launch state and station
// number in globals, so each station's code runs with its own set in place
// (TStationSwitch): its timers, its hand-over of packets and the test's calls
// into it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/CommonFiles.h"
#include "core/kv_controls.h"
#include "core/kv_players.h"
#include "core/kv_ports.h"
#include "sim/SimConverterDriver.h"
#include "sim/SimLine.h"

namespace kv_test {

// One station's share of the firing core's globals.
struct TStationGlobals {
    uint8_t Id = 0;

    // The globals in place now, as a station's.
    static TStationGlobals Current() { return {OwnStationId}; }
};

// Which station's globals are in place.
class TStationSwitch {
public:
    void Enter(TStationGlobals& Station) {
        if (current_ == &Station) return;
        OwnStationId = Station.Id;
        current_ = &Station;
    }
    void As(TStationGlobals& Station, const std::function<void()>& Fn) {
        TStationGlobals* before = current_;
        Enter(Station);
        Fn();
        if (before) Enter(*before);
    }
    // A station that goes: its globals are no more, and none is in place.
    void Forget(const TStationGlobals& Station) {
        if (current_ == &Station) current_ = nullptr;
    }

private:
    TStationGlobals* current_ = nullptr;
};

class TOtherStation {
public:
    // The switch has the first station's globals in place already.
    TOtherStation(kv::TSimLine& Line, const std::vector<int>& Segments, TStationSwitch& Switch, uint8_t Id)
        : Driver(Line), line_(Line), switch_(Switch) {
        for (int segment : Segments) Endpoints.push_back(Driver.EndpointId(Driver.AddConverter(segment, "station B")));
        Port = std::make_unique<TPortProto>(static_cast<int>(Segments.size()), &Driver);
        Port->CommPort->Open();
        Controls = std::make_unique<TControls>(*Port);
        Globals = {Id};
        Player = std::make_unique<TExtPlayer>(*Port, *Controls);
        Player->Scenario = &Scenario;
        Port->OnPacket = [this](const TPacket& Packet, int From) {
            Controls->HandlePacket(Packet, From);
            Player->HandlePacket(Packet);
        };
        // Its timers run with its globals.
        for (kv::ITimer* timer : {Player->Timer.get(), Player->DueTimer.get(), Controls->SearchTimer.get()}) {
            auto tick = std::move(timer->OnTimer);
            timer->OnTimer = [this, tick] { As(tick); };
        }
    }
    ~TOtherStation() {
        As([&] { Player.reset(); });
        switch_.Forget(Globals);
    }
    TOtherStation(const TOtherStation&) = delete;
    TOtherStation& operator=(const TOtherStation&) = delete;

    void As(const std::function<void()>& Fn) { switch_.As(Globals, Fn); }

    // What its converters received, handed to its device list and player as
    // its port thread would.
    void Deliver() {
        As([&] {
            Port->PollConverters();
            while (Port->ParseBuffer() > 0) Port->DispatchPackets();
        });
    }

    // The frames it put on the line from line time FromUs on.
    std::vector<kv::TSimFrame> Sent(uint64_t FromUs = 0) {
        std::vector<kv::TSimFrame> sent;
        for (kv::TSimFrame& frame : line_.Frames())
            for (int endpoint : Endpoints)
                if (frame.Sender == endpoint && frame.StartUs >= FromUs) sent.push_back(frame);
        return sent;
    }

    kv::TSimConverterDriver Driver;
    std::vector<int> Endpoints;  // its converters on the line
    std::unique_ptr<TPortProto> Port;
    std::unique_ptr<TControls> Controls;  // on Port
    TProjectList Scenario;
    std::unique_ptr<TExtPlayer> Player;
    TStationGlobals Globals;

private:
    kv::TSimLine& line_;
    TStationSwitch& switch_;
};

}  // namespace kv_test

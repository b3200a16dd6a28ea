#pragma once
// The scenario writer's port: it opens the converters as the control station
// does, but leaves their DTR and RTS lines alone.
#include "core/kv_ports.h"

class TWriterUSBPort : public TUSBPort {
public:
    explicit TWriterUSBPort(int MaxDevices, kv::IConverterDriver* Driver = nullptr);
};

// Puts the writer's port under Port. Call it before the port thread starts and
// before the first open.
void UseWriterPort(TPort& Port, int MaxDevices, kv::IConverterDriver* Driver = nullptr);

/*
 * Makes the writer's USB port: the station's port, but with modem lines left unset.
 */
#include "prepare/WriterPort.h"

TWriterUSBPort::TWriterUSBPort(int MaxDevices, kv::IConverterDriver* Driver) : TUSBPort(MaxDevices, Driver) {
    SetsModemLines = false;
}

void UseWriterPort(TPort& Port, int MaxDevices, kv::IConverterDriver* Driver) {
    Port.UseCommPort(std::make_unique<TWriterUSBPort>(MaxDevices, Driver));
}

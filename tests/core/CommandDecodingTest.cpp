// Reply decodings of the command set, byte by byte over the line: a scripted
// device answers with the console examples and the command's values are checked.
#include "tests/core/CommandFixture.h"

namespace {

using kv::TScriptedAnswer;
using CommandDecoding = CommandFixture;

TEST_F(CommandDecoding, RepliesOfTheConsoleExamples) {
    // Each Answer queues one scripted reply, which the next request takes in order, so the answers
    // below match the calls one for one.
    auto& Dev = AddScripted();
    auto Answer = [&](TPacket P) { Dev.Answer(TScriptedAnswer::Reply(P)); };

    double Out = -1, Supply = -1;
    uint8_t Mode = 9;
    // The ReadVoltages replies differ only in the 0x80 bit of byte 1, which sets Mode to 1 or 0.
    Answer({0x7A, 0x8C, 0x35, 0x2E, 0xE0, 3});
    ASSERT_EQ(port->ReadVoltages(3, Out, Supply, Mode, 0, -1), 0);
    EXPECT_DOUBLE_EQ(Out, 3.125);
    EXPECT_DOUBLE_EQ(Supply, 12.0);
    EXPECT_EQ(Mode, 1);
    Answer({0x7A, 0x8F, 0xA0, 0x2E, 0xE0, 3});
    ASSERT_EQ(port->ReadVoltagesHV(3, Out, Supply, Mode, 0, -1), 0);
    EXPECT_DOUBLE_EQ(Out, 400.0);
    EXPECT_EQ(Mode, 1);
    Answer({0x7A, 0x0C, 0x35, 0x2E, 0xE0, 3});
    ASSERT_EQ(port->ReadVoltages(3, Out, Supply, Mode, 0, -1), 0);
    EXPECT_EQ(Mode, 0);

    double Temperature = 99;
    // These two replies differ only in byte 1, and that alone flips the sign of the temperature.
    Answer({0x7F, 0x2D, 0x30, 0x37, 0x55, 3});
    ASSERT_EQ(port->ReadTemperature(3, Temperature, 0, -1), 0);
    EXPECT_DOUBLE_EQ(Temperature, -7.0);
    Answer({0x7F, 0x2B, 0x30, 0x37, 0x55, 3});
    ASSERT_EQ(port->ReadTemperature(3, Temperature, 0, -1), 0);
    EXPECT_DOUBLE_EQ(Temperature, 7.0);

    int Version = -1;
    Answer({0x7F, 0x99, 0x31, 0x36, 0x35, 3});
    ASSERT_EQ(port->ReadVersion(3, Version, 0, -1), 0);
    EXPECT_EQ(Version, 0x165);

    int Clock = -1;
    uint8_t Model = 0;
    // Bytes 1–2, 0x04D2 = 1234, give the clock in hundreds (123400), and byte 3 is the model
    // letter.
    Answer({0x76, 0x04, 0xD2, 'R', 0x00, 3});
    ASSERT_EQ(port->ReadClock(3, Clock, Model, 0, -1), 0);
    EXPECT_EQ(Clock, 123400);
    EXPECT_EQ(Model, 'R');

    int Count = -1;
    Answer({0x70, 0x4F, 0x6B, 0x00, 0x40, 3});
    ASSERT_EQ(port->ReadChannelCount(3, Count, 0, -1), 0);
    EXPECT_EQ(Count, 64);
    Answer({0x70, 0x41, 0x42, 0x00, 0x40, 3});
    ASSERT_EQ(port->ReadChannelCount(3, Count, 0, -1), 0);
    EXPECT_EQ(Count, 0);

    double Value = -1;
    // Bytes 3–4, 0x04D2 = 1234, are read as thousandths, giving 1.234.
    Answer({0x7C, 0x00, 0x00, 0x04, 0xD2, 3});
    ASSERT_EQ(port->MeasureChannel(3, 0, Value, 0, -1), 0);
    EXPECT_DOUBLE_EQ(Value, 1.234);

    int Energy = -1;
    // The energy comes from byte 3, 0xC8 = 200.
    Answer({0x7D, 0x01, 0xFD, 0xC8, 0xFF, 3});
    ASSERT_EQ(port->ReadEnergy(3, Energy, 0, -1), 0);
    EXPECT_EQ(Energy, 200);

    int Channel = -1, Time = -1;
    Answer({0x6D, 0x00, 0x7B, 0x2C, 0x45, 5});
    ASSERT_EQ(port->ReadCueFine(5, 0, Channel, Time, 0, -1), 0);
    EXPECT_EQ(Channel, 299);
    EXPECT_EQ(Time, 12344);
    // Read coarsely, the same reply drops the last digit of the fine time, so 12344 becomes 12340.
    Answer({0x6D, 0x00, 0x7B, 0x2C, 0x45, 5});
    ASSERT_EQ(port->ReadCue(5, 0, Channel, Time, 0, -1), 0);
    EXPECT_EQ(Channel, 299);
    EXPECT_EQ(Time, 12340);
    Answer({0x6D, 0x00, 0x7B, 0x2C, 0x41, 5});
    ASSERT_EQ(port->ReadChannelTime(5, 299, Time, 0, -1), 0);
    EXPECT_EQ(Time, 12340);

    int IndexChannel = 0, Console = -1;
    // The remote-cue reply carries the console number in its last byte, 5, and the request itself
    // names no console.
    Answer({0x91, 0x00, 0x7B, 0x2C, 0x41, 0x05});
    ASSERT_EQ(port->ReadRemoteCue(IndexChannel, Console, Time, 0, -1), 0);
    EXPECT_EQ(Console, 5);
    EXPECT_EQ(IndexChannel, 299);
    EXPECT_EQ(Time, 12340);

    int Address = -1;
    // Bytes 1–2 form the address big-endian: 12 34 gives 0x1234.
    Answer({0x71, 0x12, 0x34, 0x00, 0x00, 3});
    ASSERT_EQ(port->ReadBlackBoxAddress(3, Address, 0, -1), 0);
    EXPECT_EQ(Address, 0x1234);

    uint8_t B[4] = {};
    Answer({0x6B, 0xDE, 0xAD, 0xBE, 0xEF, 3});
    ASSERT_EQ(port->ReadBlackBoxQuad(3, 7935, B[0], B[1], B[2], B[3], 0, -1), 0);
    EXPECT_EQ((std::vector<uint8_t>{B[0], B[1], B[2], B[3]}), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));

    // The requests went out as the table says.
    const auto Requests = Dev.Requests();
    // There are seventeen requests, one per answer: index 9 is MeasureChannel, index 14 is
    // ReadRemoteCue with 0 in the console byte, and index 16 is the request for page 7935.
    ASSERT_EQ(Requests.size(), 17u);
    EXPECT_EQ(Requests[9], (TPacket{0x83, 0x01, 0x00, 0x00, 0x00, 3}));
    EXPECT_EQ(Requests[14], (TPacket{0x92, 0x00, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Requests[16], (TPacket{0x94, 0x7F, 0xFC, 0x00, 0x00, 3}));
}

// Out-values preset before the exchange stay after a failure; the others keep
// what the caller had.
TEST_F(CommandDecoding, PresetsAfterAFailedExchange) {
    // Every out-value starts at 5, so the test can tell a value reset before the exchange from one
    // left untouched.
    int Version = 5, Count = 5, Energy = 5, Clock = 5, Time = 5, Channel = 5;
    double Out = 5, Supply = 5, Temperature = 5, Value = 5;
    uint8_t Mode = 5, Model = 5;
    // No device is on the line, so every exchange ends with -3.
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), -3);
    EXPECT_EQ(port->ReadChannelCount(3, Count, 0, -1), -3);
    EXPECT_EQ(port->ReadEnergy(3, Energy, 0, -1), -3);
    EXPECT_EQ(port->ReadVoltages(3, Out, Supply, Mode, 0, -1), -3);
    EXPECT_EQ(port->ReadTemperature(3, Temperature, 0, -1), -3);
    EXPECT_EQ(port->ReadClock(3, Clock, Model, 0, -1), -3);
    EXPECT_EQ(port->MeasureChannel(3, 0, Value, 0, -1), -3);
    EXPECT_EQ(port->ReadCue(3, 0, Channel, Time, 0, -1), -3);
    // Version, count, energy, both voltages and the temperature are reset to 0, and Mode to 2;
    // clock, model, measured value, channel and time keep the caller's 5.
    EXPECT_EQ(Version, 0);
    EXPECT_EQ(Count, 0);
    EXPECT_EQ(Energy, 0);
    EXPECT_EQ(Out, 0);
    EXPECT_EQ(Supply, 0);
    EXPECT_EQ(Mode, 2);
    EXPECT_EQ(Temperature, 0);
    EXPECT_EQ(Clock, 5);
    EXPECT_EQ(Model, 5);
    EXPECT_EQ(Value, 5);
    EXPECT_EQ(Channel, 5);
    EXPECT_EQ(Time, 5);
}

}  // namespace

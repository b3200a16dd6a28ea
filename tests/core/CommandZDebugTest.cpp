/*
 * Prints how long ReadVersion takes to fail with -3 when the console answers late, and again when
 * it stays silent while a scripted endpoint replies much later. It then prints every line frame
 * with its sender, start and end times and bytes.
 */
#include "tests/core/CommandFixture.h"
namespace {
using D = CommandFixture;
TEST_F(D, Late)
{
    auto& Console = AddConsole(3, kv::TSimConsoleKind::Ordinary, 0x268);
    int Version = 0;
    Console.Faults.LateNext = 1;
    uint32_t S = Now();
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), -3);
    std::printf("took %u\n", Now() - S);
    auto& Dev = AddScripted();
    Dev.Answer(kv::TScriptedAnswer::Reply({0x7F,1,2,3,4,3}, 250000));
    Console.Faults.Silent = true;
    S = Now();
    EXPECT_EQ(port->ReadVersion(3, Version, 0, -1), -3);
    std::printf("took %u\n", Now() - S);
    for (auto& F : line.Frames()) std::printf("%s %llu-%llu %s\n", F.SenderName.c_str(), (unsigned long long)F.StartUs, (unsigned long long)F.EndUs, Enc::HexBytes(F.Bytes.data(), (int)F.Bytes.size()).c_str());
}
}

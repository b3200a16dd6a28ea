#pragma once
// A large scenario file for the benchmarks: Cues cues over an hour, channel cues on 60 consoles and every twentieth a
// motor cue, each with a Windows-1251 comment, and an empty line every 100 cues.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "utils/Cp1251.h"

namespace kvbench {

inline std::string ScenarioTimeText(int Ms) {
    const int s = Ms / 1000;
    return std::to_string(s / 3600) + ":" + std::to_string(s / 60 % 60) + ":" + std::to_string(s % 60) + "." +
           std::to_string(Ms % 1000 / 100) + std::to_string(Ms % 100 / 10) + std::to_string(Ms % 10);
}

// The cues' order in the file: shuffled over the hour, already in time order,
// or in time order with 40 empty lines before each cue.
enum class TScenarioOrder { Shuffled, InTime, Sparse };

// Writes the file into the temporary folder and returns its path.
inline std::string WriteLargeScenario(int Cues, TScenarioOrder Order = TScenarioOrder::Shuffled) {
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < Cues; ++i) {
        const int ms = Order == TScenarioOrder::Shuffled ? static_cast<int>(random() % 3'600'000) : i * 10;
        if (Order == TScenarioOrder::Sparse) text += std::string(40, '\n');
        const int console = 1 + static_cast<int>(random() % 60);
        const std::string target = i % 20 == 0 ? "#LT#2.5#50" : std::to_string(1 + random() % 512);
        text += ScenarioTimeText(ms) + "\t" + std::to_string(console) + "\t" + target + "\t" +
                Utf8ToCp1251("Залп " + std::to_string(i)) + "\r\n";
        if (i % 100 == 0) text += "\r\n";
    }
    const auto path = std::filesystem::temp_directory_path() / ("kv_bench_" + std::to_string(::getpid()) + ".txt");
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

}  // namespace kvbench

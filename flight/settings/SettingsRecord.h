// The settings a flight flew with, on record beside its logs: when a settings file is present,
// the start writes every setting in force as output/Settings_N.txt (`key = value` a line),
// and every change a signed ground station makes in flight is appended with its time, so that
// the replay, the report and the ULog export know the gains and estimator of the flight (they
// take a key's first line: what the flight started with). Without a settings file nothing is
// written, as described.
#pragma once

#include <cstdint>
#include <string>

// The start-up, once the run has its number.
void writeSettingsRecord(const std::string& projectDir, int run);
// Any thread, after writeSettingsRecord; nothing without a record.
void appendSettingChange(const std::string& key, const std::string& value, uint64_t unixMicros);

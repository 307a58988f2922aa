#pragma once

#include <string>
#include <vector>

#include "display/wire/DisplayControl.h"

// The display messages with their bytes typed from the documented layouts (never produced by
// our encoders): the golden table of the tests and the fuzzer's seeds.
struct ControlRow {
    std::string name;
    DisplayControl message;
    std::string hex;
};
struct DownlinkRow {
    std::string name;
    DisplayDownlink message;
    std::string hex;
};

const std::vector<ControlRow>& controlGoldenRows();
const std::vector<DownlinkRow>& downlinkGoldenRows();

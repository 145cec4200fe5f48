// Consistency check of a configuration image: what a technician runs on a
// file before handing it to an exchange.
#pragma once

#include <string>
#include <vector>

#include "config/layout.h"

namespace qx {

struct Problem {
    std::string where;  // "header", "board rack 1 slot 3", "port rack 1 slot 3 individual 5", "service 12", ...
    std::string what;
};

// Every problem found; empty when the image is sound. Never reads outside the
// image, whatever its bytes.
std::vector<Problem> CheckImage(const SYSTEM_CONFIG& c);

// "rack 1 slot 3 individual 5" etc., numbered from 1 as displays do.
std::string DescribeRecord(int record_number);

}  // namespace qx

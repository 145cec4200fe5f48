// Configuration files for the editor's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/config_file.h"
#include "config/operations.h"
#include "platform/mapped_file.h"

namespace qx::editor::testing {

// A fresh initialised image with an AEXT16 of `lines` lines in rack 0 slot 0.
inline std::unique_ptr<SYSTEM_CONFIG> SampleImage(int lines = 8) {
    auto image = NewImage();
    InitialiseFile(*image);
    if (lines > 0) {
        EXPECT_EQ(CreateBoardAt(*image, board_type::AEXT16, 0, 0, lines), OpResult::Ok);
    }
    return image;
}

inline void WriteImage(const std::string& path, const SYSTEM_CONFIG& image) {
    std::string error;
    ASSERT_TRUE(platform::WriteFileAtomically(path, &image, sizeof image, &error)) << error;
}

}  // namespace qx::editor::testing

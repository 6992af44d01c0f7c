// The flash command's JSON lines.
#include "cli/FlashJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvarin::testing {
namespace {

// Progress lines follow the core's clock, as the update's report gives it.
TEST(FlashJsonProgress, AtMostOneLineATenthOfASecondByTheReportsOwnTime) {
    FlashJson events("/dev/ttyUSB0", "fw.hex");
    TransferReport report;
    report.blocksToSend = 10;
    ::testing::internal::CaptureStdout();
    for (const double seconds : {0.0, 0.05, 0.099, 0.1, 0.15, 0.25, 0.3}) {
        report.seconds = seconds;
        ++report.blocksSent;
        events.progress(report);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> shown;
    for (size_t at = out.find("\"seconds\":"); at != std::string::npos;
         at = out.find("\"seconds\":", at + 1)) {
        shown.push_back(out.substr(at + 10, 4));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"0.00", "0.10", "0.25"})) << out;
    EXPECT_NE(out.find("\"blocksSent\":4,"), std::string::npos) << out;
}

}  // namespace
}  // namespace kelvarin::testing

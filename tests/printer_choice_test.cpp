// What PRN stands for: the environment's setting, else the build's device
// when it exists, else the build's fallback (the default CUPS destination in
// a build with queue support and the device at its default).
#include <gtest/gtest.h>

#include <string>

#include "platform/printer.h"
#include "test_support.h"

namespace {

struct ChoiceCase {
    const char* name;
    const char* environment;  // nullptr: unset
    bool device_exists;
    const char* fallback;
    const char* chosen;  // "@DEVICE@" for the build's device
};

class PrinterChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(PrinterChoice, FirstThatCounts) {
    const ChoiceCase& c = GetParam();
    TempDir dir;
    std::string device = dir.path("lp0");
    if (c.device_exists) {
        write_file(device, "");
    }
    std::string expected = std::string(c.chosen) == "@DEVICE@" ? device : c.chosen;
    EXPECT_EQ(choose_printer(c.environment, device.c_str(), c.fallback), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrinterChoice,
    testing::Values(
        ChoiceCase{"EnvironmentFirst", "cups:laser", false, "cups:", "cups:laser"},
        ChoiceCase{"EnvironmentOverAnExistingDevice", "/dev/usb/lp1", true,
                   "cups:", "/dev/usb/lp1"},
        ChoiceCase{"EmptyEnvironmentCountsAsUnset", "", true, "cups:", "@DEVICE@"},
        ChoiceCase{"DeviceThatExists", nullptr, true, "cups:", "@DEVICE@"},
        ChoiceCase{"MissingDeviceGivesTheDefaultQueue", nullptr, false, "cups:", "cups:"},
        ChoiceCase{"MissingDeviceWithoutFallbackStays", nullptr, false, "", "@DEVICE@"}),
    case_name<ChoiceCase>);

// A build whose own setting is a queue never falls back.
TEST(PrinterChoiceOfAQueue, BuildQueueStays) {
    EXPECT_STREQ(choose_printer(nullptr, "cups:printer", "cups:"), "cups:printer");
}

}  // namespace

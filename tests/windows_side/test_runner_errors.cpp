// What gandrel-sim keeps of a Windows runner's standard error before the runner starts: a bounded
// reason, whatever the launcher printed and the runner wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "runner_errors.h"

namespace {

using windows_side::RunnerErrors;

// A full hold, then a line the launcher printed, then the runner's own text: the newline that
// would join them does not push the hold past its bound, so what comes after is passed on.
TEST(RunnerErrors, TheHeldTextStaysWithinItsBound) {
    const std::size_t most = RunnerErrors::kMostHeldBytes;  // by value: gtest binds a reference
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string reason;
    {
        RunnerErrors errors(fds[0]);
        errors.Printed(std::string(most, 'a'));
        errors.Printed("launcher line");
        const std::string late(64, 'c');
        ASSERT_EQ(write(fds[1], late.data(), late.size()), static_cast<ssize_t>(late.size()));
        close(fds[1]);
        errors.Finish();
        reason = errors.Reason();
    }
    EXPECT_LE(reason.size(), most);
    EXPECT_EQ(reason.find('c'), std::string::npos) << "text past the bound was held";
    EXPECT_EQ(reason.find("launcher"), std::string::npos);
}

}  // namespace

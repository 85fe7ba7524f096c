// The default plug-in lookup when no plug-in file is beside the program or on
// the library search path.

#include <gtest/gtest.h>

#include "CaptureFrontEnd.h"
#include "VEZUDSource.h"

TEST(VEZUDSourceWithoutPlugin, NamesTheFileAndWhereItLooked)
{
    CaptureFrontEnd capture;
    VEZUDSource source;
    source.init();
    const auto logs = capture.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].colour, DarkRed);
    const std::string& line = logs[0].text;
    EXPECT_NE(line.find("Harnel.so"), std::string::npos) << line;
    EXPECT_NE(line.find(PROGRAM_FOLDER), std::string::npos) << line;
    EXPECT_NE(line.find("library search path"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_FALSE(source.hasDevice());
    source.start();
    source.stop();
}

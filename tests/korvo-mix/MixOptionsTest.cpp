#include "tools/korvo-mix/MixOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool Parse(const std::vector<std::string>& args, MixOptions* pOptions, std::string* pError) {
    std::vector<const char*> argv = {"korvo-mix"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    return ParseMixArguments(static_cast<int>(argv.size()), argv.data(), pOptions, pError);
}

TEST(MixOptions, ParsesInputsOutputAndPerInputSettings) {
    MixOptions options;
    std::string error;
    ASSERT_TRUE(
        Parse({"a.wav", "-g", "2=-6.5", "b.wav", "--output=out.wav", "c.wav", "--mute", "3",
               "--gain=1=+3", "--buffer-ms", "20", "-f", "-q", "--no-progress", "--threaded"},
              &options, &error))
        << error;
    EXPECT_EQ(options.action, MixAction::kMix);
    ASSERT_EQ(options.inputs.size(), 3u);
    EXPECT_EQ(options.inputs[0].path, "a.wav");
    EXPECT_DOUBLE_EQ(options.inputs[0].gainDb, 3.0);
    EXPECT_DOUBLE_EQ(options.inputs[1].gainDb, -6.5);
    EXPECT_FALSE(options.inputs[1].bMute);
    EXPECT_TRUE(options.inputs[2].bMute);
    EXPECT_DOUBLE_EQ(options.inputs[2].gainDb, 0.0);
    EXPECT_EQ(options.outputPath, "out.wav");
    EXPECT_EQ(options.msBuffer, 20u);
    EXPECT_TRUE(options.bForce);
    EXPECT_TRUE(options.bQuiet);
    EXPECT_TRUE(options.bNoProgress);
    EXPECT_TRUE(options.bThreaded);
}

TEST(MixOptions, DefaultsAndSpecialArguments) {
    MixOptions options;
    std::string error;
    // "--" ends the options, so a file may start with a dash.
    ASSERT_TRUE(Parse({"-o", "out.wav", "--", "-odd.wav"}, &options, &error)) << error;
    ASSERT_EQ(options.inputs.size(), 1u);
    EXPECT_EQ(options.inputs[0].path, "-odd.wav");
    EXPECT_EQ(options.msBuffer, kDefaultBufferMs);
    EXPECT_FALSE(options.bForce);
    EXPECT_FALSE(options.bThreaded);

    ASSERT_TRUE(Parse({"1", "2", "3", "4", "5", "6", "7", "8", "9", "-o", "o"}, &options, &error))
        << error;
    EXPECT_EQ(options.inputs.size(), kMaxMixInputs);

    ASSERT_TRUE(Parse({"--generate-examples", "ex", "--force"}, &options, &error)) << error;
    EXPECT_EQ(options.action, MixAction::kGenerateExamples);
    EXPECT_EQ(options.examplesDir, "ex");

    ASSERT_TRUE(Parse({"--bogus", "--help"}, &options, &error) == false);
    ASSERT_TRUE(Parse({"a.wav", "--help"}, &options, &error)) << error;
    EXPECT_EQ(options.action, MixAction::kHelp);
}

TEST(MixOptions, RefusesMalformedCommandLinesWithAReason) {
    const std::vector<std::string> ten = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    std::vector<std::string> tenInputs = ten;
    tenInputs.insert(tenInputs.end(), {"-o", "out.wav"});
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{}, "no input files given"},
        {{"a.wav"}, "no output file given: use -o OUT.wav"},
        {tenInputs, "10 inputs given, but at most 9 can be mixed"},
        {{"a.wav", "-o"}, "option -o needs a value"},
        {{"a.wav", "-o", "x.wav", "-o", "y.wav"}, "more than one output given"},
        {{"a.wav", "-o", "x.wav", "--frobnicate"}, "unknown option --frobnicate"},
        {{"a.wav", "-o", "x.wav", "--force=yes"}, "option --force takes no value"},
        {{"a.wav", "-o", "x.wav", "--buffer-ms", "0"}, "--buffer-ms wants a whole number"},
        {{"a.wav", "-o", "x.wav", "--buffer-ms", "1001"}, "from 1 to 1000, not '1001'"},
        {{"a.wav", "-o", "x.wav", "--buffer-ms", "10ms"}, "not '10ms'"},
        {{"a.wav", "-o", "x.wav", "--gain", "-6"}, "--gain wants INPUT=DB"},
        {{"a.wav", "-o", "x.wav", "--gain", "0=-6"}, "--gain wants INPUT=DB"},
        {{"a.wav", "-o", "x.wav", "--gain", "2=-6"}, "--gain names input 2, but only 1 are given"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=loud"}, "not 'loud'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=18.5"}, "from -120 to +18, not '18.5'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=-121"}, "not '-121'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=nan"}, "not 'nan'"},
        {{"a.wav", "-o", "x.wav", "--mute", "x"}, "--mute wants an input number"},
        {{"a.wav", "-o", "x.wav", "--mute", "4"}, "--mute names input 4"},
        {{"--generate-examples", "d", "a.wav"}, "--generate-examples takes no inputs"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += " " + a;
        }
        SCOPED_TRACE("korvo-mix" + joined);
        MixOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &options, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error;
    }
}

}  // namespace

/*
 * Checks how korvo-mix turns its command line into a MixOptions value, and the usage text printed
 * for it. The parsing tests go through one helper that lays the words out as main receives them,
 * program name first, and then look either at the filled options or at the reason given for a
 * refusal. The usage test instead takes the text apart line by line. The tests share no state and
 * create none of the files they name, so the results rest on the words alone.
 */
#include "tools/korvo-mix/MixOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The argv entries point into the strings of args, which the caller keeps alive for the whole
// call. The count passed on includes the program name, so the parser's first real argument is
// argv[1].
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
    // Input numbers on the command line count from 1, in the order the files appear, so N lands in
    // inputs[N - 1]. The gain for input 2 comes before b.wav on purpose: a setting may name an
    // input not yet seen. In --gain=1=+3 the first equals sign ends the option's name and the
    // second parts the input from its level.
    ASSERT_TRUE(Parse({"a.wav",    "-g",         "2=-6.5", "b.wav",         "--output=out.wav",
                       "c.wav",    "--mute",     "3",      "--gain=1=+3",   "--buffer-ms",
                       "20",       "-f",         "-q",     "--no-progress", "--threaded",
                       "--stats",  "--max-wait", "25",     "--channels",    "6",
                       "--bits=24"},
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
    EXPECT_TRUE(options.bStats);
    EXPECT_EQ(options.msMaxWait, 25u);
    EXPECT_EQ(options.nOutputChannels, 6u);
    EXPECT_EQ(options.wOutputBits, 24u);
}

TEST(MixOptions, LevelsAreDecimalNumbers) {
    struct Case {
        const char* level;
        double dB;
    };
    // The sign is optional, and digits may be absent on one side of the point, as in -.5 and 12.
    // with nothing after it. -120 and 18 are the ends of the range and belong to it; the refusal
    // table below holds -121 and 18.5, just outside.
    const Case accepted[] = {{"-6", -6.0}, {"+3.5", 3.5},    {"-.5", -0.5}, {"12.", 12.0},
                             {"0", 0.0},   {"-120", -120.0}, {"18", 18.0},  {"-0.001", -0.001}};
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.level);
        MixOptions options;
        std::string error;
        ASSERT_TRUE(Parse({"a.wav", "-o", "x.wav", "--gain", std::string("1=") + c.level}, &options,
                          &error))
            << error;
        EXPECT_DOUBLE_EQ(options.inputs[0].gainDb, c.dB);
    }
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
    EXPECT_FALSE(options.bStats);
    EXPECT_EQ(options.msMaxWait, kNoMaxWait);
    // Without the option the field holds kNoMaxWait, while an explicit 0 must come through as 0.
    ASSERT_TRUE(Parse({"a.wav", "-o", "out.wav", "--max-wait=0"}, &options, &error)) << error;
    EXPECT_EQ(options.msMaxWait, 0u);
    // Zero stands for "not given" here. It cannot come from the user, since --channels 0 is
    // refused.
    EXPECT_EQ(options.nOutputChannels, 0u) << "the inputs' largest";
    EXPECT_EQ(options.wOutputBits, 0u) << "the inputs' widest";

    // Bare digits are file names when no option is waiting for a value. The same options object
    // has already taken one input in each of two earlier parses, so a count of exactly nine also
    // shows that a parse starts afresh instead of appending.
    ASSERT_TRUE(Parse({"1", "2", "3", "4", "5", "6", "7", "8", "9", "-o", "o"}, &options, &error))
        << error;
    EXPECT_EQ(options.inputs.size(), kMaxMixInputs);

    // This action needs neither an input nor -o, and --force may go with it.
    ASSERT_TRUE(Parse({"--generate-examples", "ex", "--force"}, &options, &error)) << error;
    EXPECT_EQ(options.action, MixAction::kGenerateExamples);
    EXPECT_EQ(options.examplesDir, "ex");

    // Order matters: an unknown option met before --help is still an error. In the next line
    // --help wins although no output was named.
    ASSERT_TRUE(Parse({"--bogus", "--help"}, &options, &error) == false);
    ASSERT_TRUE(Parse({"a.wav", "--help"}, &options, &error)) << error;
    EXPECT_EQ(options.action, MixAction::kHelp);
}

TEST(MixOptions, RefusesMalformedCommandLinesWithAReason) {
    const std::vector<std::string> ten = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    std::vector<std::string> tenInputs = ten;
    // With an output given, the number of inputs is the only thing wrong with this line.
    tenInputs.insert(tenInputs.end(), {"-o", "out.wav"});
    struct Case {
        std::vector<std::string> args;
        // A fragment of the message, not the whole of it.
        const char* error;
    };
    // Most lines have a single fault, so the fragment shows which check fired. A value is taken
    // even if it starts with a dash: --max-wait -1 complains about the number, not about an
    // unknown option -1. Argument positions count every word after the program name, options and
    // "--" included: in a.wav -o x.wav -- "" the empty name is argument 5. The levels nan, inf,
    // 0x1p3, 1e1 and those with spaces are forms that a lenient number parser could let through.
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
        {{"a.wav", "-o", "x.wav", "--max-wait", "60001"}, "from 0 to 60000, not '60001'"},
        {{"a.wav", "-o", "x.wav", "--max-wait", "-1"}, "--max-wait wants a whole number"},
        {{"a.wav", "-o", "x.wav", "--stats=yes"}, "option --stats takes no value"},
        {{"a.wav", "-o", "x.wav", "--gain", "-6"}, "--gain wants INPUT=DB"},
        {{"a.wav", "-o", "x.wav", "--gain", "0=-6"}, "--gain wants INPUT=DB"},
        {{"a.wav", "-o", "x.wav", "--gain", "2=-6"}, "--gain names input 2, but only 1 are given"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=loud"}, "not 'loud'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=18.5"}, "from -120 to +18, not '18.5'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=-121"}, "not '-121'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=nan"}, "not 'nan'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=0x1p3"}, "not '0x1p3'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=1e1"}, "not '1e1'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1= -6"}, "not ' -6'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=-6 "}, "not '-6 '"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=inf"}, "not 'inf'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=."}, "not '.'"},
        {{"a.wav", "-o", "x.wav", "--gain", "1=--6"}, "not '--6'"},
        {{"a.wav", "-o", "x.wav", "--gain", " 1=-6"}, "--gain wants INPUT=DB"},
        {{"a.wav", "b.wav", "-o", "x.wav", "--gain", "1=-6", "--gain", "1=-3"},
         "--gain is given twice for input 1"},
        {{"a.wav", "b.wav", "-o", "x.wav", "--mute", "2", "--mute", "2"},
         "--mute is given twice for input 2"},
        {{"a.wav", "b.wav", "-o", "x.wav", "--mute", "2", "--gain", "2=-6"},
         "input 2 has both --gain and --mute; give one"},
        {{"a.wav", "-o", "x.wav", "--mute", "x"}, "--mute wants an input number"},
        {{"a.wav", "-o", "x.wav", "--mute", "4"}, "--mute names input 4"},
        {{"a.wav", "-o", "x.wav", "--channels", "0"},
         "--channels wants a channel count from 1 to 32"},
        {{"a.wav", "-o", "x.wav", "--channels", "33"}, "not '33'"},
        {{"a.wav", "-o", "x.wav", "--bits", "12"}, "--bits wants 8, 16, 24 or 32, not '12'"},
        {{"a.wav", "-o", "x.wav", "--bits", "0x10"}, "not '0x10'"},
        {{"--generate-examples", "d", "a.wav"}, "--generate-examples takes no inputs"},
        {{"a.wav", "", "-o", "x.wav"}, "argument 2 is an empty input file name"},
        {{"a.wav", "-o", "x.wav", "--", ""}, "argument 5 is an empty input file name"},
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
        // An empty error fails here too, so a refusal without a reason does not pass.
        EXPECT_NE(error.find(c.error), std::string::npos) << "error: " << error;
    }
}

TEST(MixOptions, UsageListsEveryOptionWithItsHelpInOneColumn) {
    // Each option the parser knows, as the usage names it.
    const char* const options[] = {"-o, --output FILE",
                                   "-f, --force",
                                   "-g, --gain N=DB",
                                   "-m, --mute N",
                                   "--channels N",
                                   "--bits N",
                                   "--buffer-ms MS",
                                   "--threaded",
                                   "--max-wait MS",
                                   "--stats",
                                   "--no-progress",
                                   "-q, --quiet",
                                   "--generate-examples DIR",
                                   "-h, --help",
                                   "--version"};
    const std::string usage = MixUsageText();
    for (const char* option : options) {
        // The added space keeps a longer name from matching: "--bits N" is not found in "--bits
        // NUM". The search covers the whole text, not just the option list.
        EXPECT_NE(usage.find(std::string(option) + " "), std::string::npos) << option;
    }
    // The same limits as in the refusal messages above; a changed range has to change in both
    // places.
    EXPECT_NE(usage.find("-120 to +18"), std::string::npos);
    EXPECT_NE(usage.find("1 to 1000 (default 10)"), std::string::npos);

    // The option list, from its first line to the blank line after it: every
    // help line starts at column 26, beside its option (two spaces at least
    // between them) or under it; an option too long for that stands alone.
    constexpr size_t kColumn = 26;
    std::vector<std::string> lines;
    // The match begins at the newline before the first option, so one is added to reach the line
    // itself.
    size_t start = usage.find("\n  -") + 1;
    // A blank line shows as a newline found at start itself, and that ends the list.
    for (size_t end; (end = usage.find('\n', start)) != start; start = end + 1) {
        lines.push_back(usage.substr(start, end - start));
    }
    size_t cLines = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        ++cLines;
        if (line.find_first_not_of(' ') == kColumn) {
            continue;  // the help goes on
        }
        // The size check comes first so that reading column 26 stays within the line. Columns 24
        // and 25 must be blank, so an option with its indent can fill at most 24 characters.
        if (line.size() > kColumn && line[kColumn] != ' ' &&
            line.compare(kColumn - 2, 2, "  ") == 0) {
            continue;  // an option and its help
        }
        // Neither form fits, so this must be a long option standing alone, with its help on the
        // next line. The assertion stops the test before lines[i + 1] could be read past the end.
        // The help line is then visited and counted in its own turn.
        ASSERT_LT(i + 1, lines.size()) << "an option without help";
        EXPECT_EQ(lines[i + 1].find_first_not_of(' '), kColumn) << "an option without help";
    }
    // 15 first lines, plus 2 x 2 and 3 x 1 further help lines, plus 1 for the help below its
    // option, make 23. A new option or a rewrapped help changes this sum, and a new option also
    // belongs in the list above.
    EXPECT_EQ(cLines, 23u) << "15 options, two helps of three lines and three of two, one help "
                              "on a line of its own";
}

}  // namespace

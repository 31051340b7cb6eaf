/*
 * Turns the command line into a MixOptions in two stages. The first walks the arguments from left
 * to right, looks each option up in a table and lets its entry set a flag, apply a value or answer
 * at once. The second checks what depends on the whole line, such as gains and mutes against the
 * number of inputs. Both work on a local ParsedArguments, copied to the caller only when
 * everything has passed. The help text is built from the same table.
 */
#include "tools/korvo-mix/MixOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Whole decimal number in [lo, hi].
bool ParseUnsigned(const std::string& text, unsigned long lo, unsigned long hi,
                   unsigned long* pValue) {
    // The characters are checked first because strtoul itself skips leading spaces and accepts a
    // sign, turning "-1" into a huge number. Here "-1", "+5" and " 5" are refused, while "007"
    // passes as 7.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoul reports overflow through errno but does not reset it on success, so a value left by
    // an earlier call would reject a good number.
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || value < lo || value > hi) {
        return false;
    }
    *pValue = value;
    return true;
}

// A decimal number: an optional sign, digits with an optional fraction, and
// nothing else (no exponent, no hexadecimal, no spaces, no "inf").
bool IsDecimal(const std::string& text) {
    // An empty text reads the terminating null here, counts no digits and returns false.
    size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
    size_t cDigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        ++cDigits;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            ++cDigits;
        }
    }
    // Digits may stand on either side of the point alone: "5.", ".5" and "-3.25" pass. "." and "+"
    // fail for want of a digit, and "1e3" because the scan stops at the e.
    return cDigits != 0 && i == text.size();
}

bool ParseDecibels(const std::string& text, double* pValue) {
    if (text.empty() || !IsDecimal(text)) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // strtod uses the locale's decimal point. Where that is a comma it stops at the point of
    // "1.5", and the end test refuses the text instead of taking it as 1. A number too large for a
    // double is caught by errno.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) {
        return false;
    }
    *pValue = value;
    return true;
}

// A level with its sign, as the messages give the gain range: "-120", "+18".
std::string SignedDecibels(double dB) {
    char text[32];
    // %g prints at most six significant digits and drops trailing zeros, so 18.0 gives "+18" and
    // the buffer has room for any double.
    std::snprintf(text, sizeof(text), "%+g", dB);
    return text;
}

// "-120 to +18".
std::string GainRange() {
    return SignedDecibels(kMinGainDb) + " to " + SignedDecibels(kMaxGainDb);
}

// "1 to 1000": the range of a whole-number setting.
std::string Range(unsigned long lo, unsigned long hi) {
    return std::to_string(lo) + " to " + std::to_string(hi);
}

// An option that applies to input N, given as "N" or "N=VALUE".
struct IndexedSetting {
    // Counts from 1, as typed; Validate subtracts 1 to reach the element.
    unsigned long index = 0;
    // Kept as text, so that a message can quote exactly what was typed.
    std::string value;
};

// What the options gave, before the validation step checks it as a whole.
struct ParsedArguments {
    MixOptions options;
    // Collected instead of applied at once, because an option may stand before the inputs it
    // names, as in "-g 2=-6 a.wav b.wav -o out.wav".
    std::vector<IndexedSetting> gains;
    std::vector<unsigned long> mutes;
};

// What a value option does with its value; false with *pError.
typedef bool (*ApplyValue)(const std::string& value, ParsedArguments* pArgs, std::string* pError);

// One row of the option table. Only the members belonging to its kind are filled in, so kind must
// be looked at before pbFlag, apply or answer is used.
struct OptionSpec {
    enum class Kind {
        kFlag,    // takes no value: "--name=VALUE" is refused
        kValue,   // "-n VALUE", "--name VALUE" or "--name=VALUE"
        kAnswer,  // answered at once, whatever follows and any "=VALUE"
    };

    const char* pShort;      // "-o", or nullptr
    const char* pLong;       // "--output"
    const char* pValueName;  // the value's name in the usage, or nullptr
    Kind kind;
    // A pointer to member: the row says which bool to set without being tied to one MixOptions
    // object.
    bool MixOptions::*pbFlag;  // kFlag: set to true
    ApplyValue apply;          // kValue
    MixAction answer;          // kAnswer
    std::string help;          // a '\n' starts another line of the column
};

OptionSpec Option(const char* pShort, const char* pLong, OptionSpec::Kind kind, std::string help) {
    // The braces zero whatever is not set below. A flag or answer therefore keeps a null
    // pValueName, which UsageLines takes to mean that no value is shown.
    OptionSpec option{};
    option.pShort = pShort;
    option.pLong = pLong;
    option.kind = kind;
    option.help = std::move(help);
    return option;
}

OptionSpec FlagOption(const char* pShort, const char* pLong, bool MixOptions::*pbFlag,
                      std::string help) {
    OptionSpec option = Option(pShort, pLong, OptionSpec::Kind::kFlag, std::move(help));
    option.pbFlag = pbFlag;
    return option;
}

OptionSpec ValueOption(const char* pShort, const char* pLong, const char* pValueName,
                       ApplyValue apply, std::string help) {
    OptionSpec option = Option(pShort, pLong, OptionSpec::Kind::kValue, std::move(help));
    option.pValueName = pValueName;
    option.apply = apply;
    return option;
}

OptionSpec AnswerOption(const char* pShort, const char* pLong, MixAction answer, std::string help) {
    OptionSpec option = Option(pShort, pLong, OptionSpec::Kind::kAnswer, std::move(help));
    option.answer = answer;
    return option;
}

bool ApplyOutput(const std::string& value, ParsedArguments* pArgs, std::string* pError) {
    if (!pArgs->options.outputPath.empty()) {
        *pError = "more than one output given";
        return false;
    }
    // The stored path also marks that an output was given. An empty one would pass for none at all
    // and let a second -o through.
    if (value.empty()) {
        *pError = "the output name is empty";
        return false;
    }
    pArgs->options.outputPath = value;
    return true;
}

// A repeated --buffer-ms overwrites the earlier value, so the last one counts; the same goes for
// --max-wait, --channels and --bits, but not for --output.
bool ApplyBufferMs(const std::string& value, ParsedArguments* pArgs, std::string* pError) {
    unsigned long ms = 0;
    if (!ParseUnsigned(value, kMinBufferMs, kMaxBufferMs, &ms)) {
        *pError = "--buffer-ms wants a whole number of milliseconds from " +
                  Range(kMinBufferMs, kMaxBufferMs) + ", not '" + value + "'";
        return false;
    }
    pArgs->options.msBuffer = static_cast<uint32_t>(ms);
    return true;
}

bool ApplyMaxWait(const std::string& value, ParsedArguments* pArgs, std::string* pError) {
    unsigned long ms = 0;
    // Zero is allowed and means no waiting, which differs from leaving the option out.
    if (!ParseUnsigned(value, 0, kMaxMaxWaitMs, &ms)) {
        *pError = "--max-wait wants a whole number of milliseconds from " +
                  Range(0, kMaxMaxWaitMs) + ", not '" + value + "'";
        return false;
    }
    pArgs->options.msMaxWait = static_cast<uint32_t>(ms);
    return true;
}

// The level is checked once the number of inputs is known.
bool ApplyChannels(const std::string& value, ParsedArguments* pArgs, std::string* pError) {
    unsigned long n = 0;
    // The range starts at 1 because CheckMixInputs reads a channel count of 0 as no choice made
    // and takes the largest among the inputs.
    if (!ParseUnsigned(value, 1, kMaxOutputChannels, &n)) {
        *pError = "--channels wants a channel count from " + Range(1, kMaxOutputChannels) +
                  ", not '" + value + "'";
        return false;
    }
    pArgs->options.nOutputChannels = static_cast<uint16_t>(n);
    return true;
}

bool ApplyBits(const std::string& value, ParsedArguments* pArgs, std::string* pError) {
    unsigned long n = 0;
    // The range and the multiple of 8 together leave exactly the four widths: 20 fails on its
    // remainder of 4, 0 and 40 on the range.
    if (!ParseUnsigned(value, 8, 32, &n) || n % 8 != 0) {
        *pError = "--bits wants 8, 16, 24 or 32, not '" + value + "'";
        return false;
    }
    pArgs->options.wOutputBits = static_cast<uint16_t>(n);
    return true;
}

bool ApplyGain(const std::string& value, ParsedArguments* pArgs, std::string* pError) {
    // Splits at the first '=': "2=-6" gives input 2 and the text "-6".
    const size_t sep = value.find('=');
    IndexedSetting gain;
    if (sep == std::string::npos ||
        !ParseUnsigned(value.substr(0, sep), 1, kMaxMixInputs, &gain.index)) {
        *pError = "--gain wants INPUT=DB with INPUT from " + Range(1, kMaxMixInputs) + ", not '" +
                  value + "'";
        return false;
    }
    // The level is stored unchecked, even when empty; Validate parses it once it knows that the
    // input exists.
    gain.value = value.substr(sep + 1);
    pArgs->gains.push_back(gain);
    return true;
}

bool ApplyMute(const std::string& value, ParsedArguments* pArgs, std::string* pError) {
    unsigned long index = 0;
    if (!ParseUnsigned(value, 1, kMaxMixInputs, &index)) {
        *pError = "--mute wants an input number from " + Range(1, kMaxMixInputs) + ", not '" +
                  value + "'";
        return false;
    }
    // Repeats are kept in the list, where Validate finds them.
    pArgs->mutes.push_back(index);
    return true;
}

bool ApplyGenerateExamples(const std::string& value, ParsedArguments* pArgs, std::string* pError) {
    if (value.empty()) {
        *pError = "the examples directory name is empty";
        return false;
    }
    // Sets the action without ending the parse, so --force may still follow, and Validate can
    // refuse inputs or an output wherever they stand on the line.
    pArgs->options.action = MixAction::kGenerateExamples;
    pArgs->options.examplesDir = value;
    return true;
}

// Every option, in the order of the usage text.
const std::vector<OptionSpec>& Options() {
    // Built once, on first use, because some help texts are put together from the limits at run
    // time. The vector is never changed afterwards, so pointers from FindOption stay valid.
    static const std::vector<OptionSpec> kOptions = {
        ValueOption("-o", "--output", "FILE", ApplyOutput, "the output WAV file"),
        FlagOption("-f", "--force", &MixOptions::bForce,
                   "overwrite an existing output (or example files)"),
        ValueOption("-g", "--gain", "N=DB", ApplyGain,
                    "gain of input N (1 = first) in dB, " + GainRange()),
        ValueOption("-m", "--mute", "N", ApplyMute,
                    "leave input N out of the mix (it still sets the length)"),
        ValueOption(nullptr, "--channels", "N", ApplyChannels,
                    "channels of the output, " + Range(1, kMaxOutputChannels) +
                        " (default: the most\nany input has)"),
        ValueOption(
            nullptr, "--bits", "N", ApplyBits,
            "bits per sample of the output, 8, 16, 24 or 32\n(default: the widest input's)"),
        ValueOption(nullptr, "--buffer-ms", "MS", ApplyBufferMs,
                    "buffer duration in milliseconds, " + Range(kMinBufferMs, kMaxBufferMs) +
                        " (default " + std::to_string(kDefaultBufferMs) + ")"),
        FlagOption(nullptr, "--threaded", &MixOptions::bThreaded,
                   "stream every input on a thread of its own, as a live\n"
                   "host does (in the system's graph manager on Windows;\n"
                   "the same output, slower than the default lock step)"),
        ValueOption(nullptr, "--max-wait", "MS", ApplyMaxWait,
                    "let a mixing pass wait at most MS ms in all for\n"
                    "late inputs (" +
                        Range(0, kMaxMaxWaitMs) +
                        "), then mix without them; the\n"
                        "default waits as long as it takes"),
        FlagOption(nullptr, "--stats", &MixOptions::bStats,
                   "print the mixer's figures per input after the mix\n"
                   "(with --threaded, which input held the mix back)"),
        FlagOption(nullptr, "--no-progress", &MixOptions::bNoProgress,
                   "no progress display, even on a terminal"),
        FlagOption("-q", "--quiet", &MixOptions::bQuiet, "no summary line"),
        ValueOption(nullptr, "--generate-examples", "DIR", ApplyGenerateExamples,
                    "write a few example WAV files into DIR and exit"),
        AnswerOption("-h", "--help", MixAction::kHelp, "this text"),
        AnswerOption(nullptr, "--version", MixAction::kVersion, "the version"),
    };
    return kOptions;
}

const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& option : Options()) {
        // Only whole names match: an abbreviation such as "--out" or joined letters such as "-qf"
        // are unknown. pShort is tested first because a std::string must not be compared with a
        // null pointer.
        if ((option.pShort && name == option.pShort) || name == option.pLong) {
            return &option;
        }
    }
    return nullptr;
}

// The checks that need the whole command line: what the action needs, and
// the per-input settings against the inputs given.
bool Validate(ParsedArguments* pArgs, std::string* pError) {
    MixOptions& options = pArgs->options;
    // Generating examples needs neither inputs nor an output, so it is settled ahead of the checks
    // that demand both.
    if (options.action == MixAction::kGenerateExamples) {
        if (!options.inputs.empty() || !options.outputPath.empty()) {
            *pError = "--generate-examples takes no inputs and no output";
            return false;
        }
        return true;
    }
    if (options.inputs.empty()) {
        *pError = "no input files given (see --help)";
        return false;
    }
    if (options.inputs.size() > kMaxMixInputs) {
        *pError = std::to_string(options.inputs.size()) + " inputs given, but at most " +
                  std::to_string(kMaxMixInputs) + " can be mixed";
        return false;
    }
    if (options.outputPath.empty()) {
        *pError = "no output file given: use -o OUT.wav";
        return false;
    }
    // One setting per input: a second gain, a second mute or both for one
    // input is surely a slip.
    std::vector<bool> abGain(kMaxMixInputs + 1, false);
    // Both arrays have one element more than the largest input number, so that numbers counted
    // from 1 index them directly. ApplyGain and ApplyMute have already held the numbers to that
    // range, however few inputs were given.
    std::vector<bool> abMute(kMaxMixInputs + 1, false);
    for (const IndexedSetting& gain : pArgs->gains) {
        if (abGain[gain.index]) {
            *pError = "--gain is given twice for input " + std::to_string(gain.index);
            return false;
        }
        abGain[gain.index] = true;
    }
    for (unsigned long index : pArgs->mutes) {
        if (abMute[index]) {
            *pError = "--mute is given twice for input " + std::to_string(index);
            return false;
        }
        // All gains are marked by now, so the clash is found in whichever order the two options
        // were typed.
        if (abGain[index]) {
            *pError = "input " + std::to_string(index) + " has both --gain and --mute; give one";
            return false;
        }
        abMute[index] = true;
    }
    for (const IndexedSetting& gain : pArgs->gains) {
        // Being within the mixer's limit is not enough: with two files given, a gain for input 3
        // gets through the loops above and is refused here.
        if (gain.index > options.inputs.size()) {
            *pError = "--gain names input " + std::to_string(gain.index) + ", but only " +
                      std::to_string(options.inputs.size()) + " are given";
            return false;
        }
        double db = 0.0;
        // db is compared only after ParseDecibels has set it; both limits are themselves accepted.
        if (!ParseDecibels(gain.value, &db) || db < kMinGainDb || db > kMaxGainDb) {
            *pError =
                "--gain wants a level in dB from " + GainRange() + ", not '" + gain.value + "'";
            return false;
        }
        // The number is at least 1 from ApplyGain and at most the input count from the check
        // above, so the element exists.
        options.inputs[gain.index - 1].gainDb = db;
    }
    for (unsigned long index : pArgs->mutes) {
        if (index > options.inputs.size()) {
            *pError = "--mute names input " + std::to_string(index) + ", but only " +
                      std::to_string(options.inputs.size()) + " are given";
            return false;
        }
        // The input stays in the list. CheckMixInputs does not look at bMute, so a muted file must
        // still open, share the sample rate and fit the buffer limit.
        options.inputs[index - 1].bMute = true;
    }
    return true;
}

// "  -o, --output FILE       the output WAV file", the help in one column.
std::string UsageLines(const OptionSpec& option) {
    constexpr size_t kHelpColumn = 26;
    // The six spaces are as wide as "  -o, ", which lines up the long names of options that have
    // no short one.
    std::string line = option.pShort ? std::string("  ") + option.pShort + ", " : "      ";
    line += option.pLong;
    if (option.pValueName) {
        line += std::string(" ") + option.pValueName;
    }
    // At least two spaces part the columns. "  -o, --output FILE" has 19 characters and gets 7
    // spaces to reach 26; "      --generate-examples DIR" has 29, so its help starts on the next
    // line.
    line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ')
                                           : "\n" + std::string(kHelpColumn, ' ');
    for (char c : option.help) {
        // Each further line of help is indented to the same column.
        line += c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, c);
    }
    return line + "\n";
}

}  // namespace

// On failure *pError is set and *pOptions is left as it was. Success replaces *pOptions whole,
// except that --help and --version change its action and nothing else.
bool ParseMixArguments(int argc, const char* const* argv, MixOptions* pOptions,
                       std::string* pError) {
    ParsedArguments args;
    bool bEndOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" counts as an input name, and so does everything after "--", which allows a
        // file called "-x.wav". An empty name is refused in either place.
        if (bEndOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            if (arg.empty()) {
                *pError = "argument " + std::to_string(i) + " is an empty input file name";
                return false;
            }
            args.options.inputs.push_back(MixInputOptions{arg});
            continue;
        }
        // Only the first "--" gets here; a later one is taken as an input name by the branch
        // above.
        if (arg == "--") {
            bEndOfOptions = true;
            continue;
        }
        // "--name=value" is the same as "--name value".
        std::string value;
        // Kept apart from value, which may be empty in both cases: "--output=" has an empty value
        // of its own and must not swallow the next argument.
        bool bInline = false;
        const size_t eq = arg.find('=');
        // Only the first '=' splits, so "--gain=1=-3" becomes "--gain" with the value "1=-3".
        // Short options are not split: "-o=x" is looked up whole and not found.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            bInline = true;
        }
        const OptionSpec* pOption = FindOption(arg);
        if (!pOption) {
            *pError = "unknown option " + arg + " (see --help)";
            return false;
        }
        switch (pOption->kind) {
            // Returning here skips Validate, so "korvo-mix --help" works without inputs. An error
            // further left on the line has already ended the parse and is reported instead.
            case OptionSpec::Kind::kAnswer:
                pOptions->action = pOption->answer;
                return true;
            case OptionSpec::Kind::kFlag:
                if (bInline) {
                    *pError = "option " + arg + " takes no value";
                    return false;
                }
                args.options.*pOption->pbFlag = true;
                break;
            case OptionSpec::Kind::kValue:
                if (!bInline) {
                    // Tested before the index moves on, so argv is not read past its last
                    // argument.
                    if (i + 1 >= argc) {
                        *pError = "option " + arg + " needs a value";
                        return false;
                    }
                    // The next argument is taken whatever it looks like, so "-o --force" names a
                    // file "--force" and does not set the flag. Advancing i keeps the loop from
                    // reading the value again as an input.
                    value = argv[++i];
                }
                // The apply function has already filled in *pError when it returns false.
                if (!pOption->apply(value, &args, pError)) {
                    return false;
                }
                break;
        }
    }
    // Has to wait for the end of the loop, when the number of inputs is final.
    if (!Validate(&args, pError)) {
        return false;
    }
    *pOptions = args.options;
    return true;
}

// Builds the text afresh on each call. The input limit in it and the ranges in the option rows
// come from the constants the parser enforces, so changing a limit changes both.
std::string MixUsageText() {
    std::string text =
        "usage: korvo-mix IN.wav [IN.wav ...] -o OUT.wav [options]\n"
        "       korvo-mix --generate-examples DIR [--force]\n"
        "\n"
        "Mixes " +
        Range(1, kMaxMixInputs) +
        " integer PCM WAV files (8, 16, 24 or 32 bits, plain or\n"
        "WAVE_FORMAT_EXTENSIBLE, any channels) through the Korvo Audio Mixer filter.\n"
        "The output is as long as the longest input and has their sample rate, which\n"
        "they must share (korvo-mix does not resample), and the most channels and the\n"
        "widest samples among them unless --channels and --bits say otherwise. Each\n"
        "input is converted as it is added: mono to every channel, to mono by\n"
        "averaging, otherwise channel by channel (by speaker where both files name\n"
        "them); widening is exact, narrowing drops the low bits. The mix is the exact\n"
        "sum of the inputs at their gains, saturated once, so their order does not\n"
        "matter. Every gain in the range is applied to within 0.001 dB.\n"
        "\n";
    for (const OptionSpec& option : Options()) {
        text += UsageLines(option);
    }
    return text +
           "\n"
           "The output is written under a temporary name beside it and renamed into place\n"
           "when complete, so that a failed or interrupted run (a signal, Ctrl-C) leaves\n"
           "none. An existing file is replaced only with --force and keeps its mode and\n"
           "owner; a symbolic link is followed and stays. A device or FIFO (/dev/null, NUL)\n"
           "is written in place, without --force.\n"
           "\n"
           "Exit status: 0 done, 1 mixing failed, 2 bad command line, 3 bad input file,\n"
           "4 output not written (exists without --force, or a write failed), 128 + N\n"
           "ended by signal N (on Windows 0xC000013A: Ctrl-C, Ctrl-Break, console closed).\n";
}

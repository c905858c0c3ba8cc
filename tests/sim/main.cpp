// ktr-sim: plays a KTR-3600 device on a pseudo-terminal, for tests and the
// benchmark. See usage() and README.md.
#include <getopt.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim.h"

namespace {

// The --help text, written to standard output as it stands. It is the reference for the option
// names, STEP syntax and exit codes that the parsing below enforces.
constexpr char kUsage[] = R"(Usage: ktr-sim [OPTION]...
Plays a KTR-3600 device on a pseudo-terminal. The first line on standard
output is the terminal's path (after a restart the new path follows on a line
of its own); diagnostics go to standard error. Runs until SIGTERM, SIGINT or
SIGHUP (exit 0), or an ending option below. Exit 2 on bad options, 1 when the
terminal or a file cannot be opened.

Outputs (each written and flushed as it goes):
  --records FILE        the 70 characters of every accepted S1 record, one per
                        line; each MPUFileE starts the file afresh (an erase)
  --config FILE         the bytes of every accepted page, in page order; each
                        FPGAFile starts the file afresh
  --transcript FILE     every byte both ways, one line per read or write:
                        "< HEX" received, "> HEX" sent (lowercase hex)
  --stats FILE          counts as "key value" lines, written at exit
  --link PATH           keep a symbolic link PATH to the current terminal
                        (removed at a hang-up and at exit)

Ending:
  --exit-after-done     exit 0 after MPUDone
  --idle-exit SECONDS   exit 0 after SECONDS without a byte either way

Pacing and delays:
  --baud N              pace both directions at N bit/s, 10 bits per byte
  --erase-delay-ms D    answer MPUFileE and FPGAFile after D ms
  --reply-delay-ms D    send every reply D ms late (after the erase delay);
                        the later steps are read and timed meanwhile
  --split-delay-ms D    send replies one byte per write, D ms apart
  --noise N             send N lines "* noise" before every reply

Faults:
  --rp-record N[xK]     answer "RP OK" to good record N, K times in a row
  --er-record N[xK]     answer "ER OK" to good record N, K times in a row
  --rp-page N[xK]       answer "RP OK" to good page N, K times in a row
  --silent-from STEP    from STEP on, read everything and answer nothing
  --hangup-at STEP      at STEP, instead of answering, close the terminal
  --no-reply STEP       at STEP, take the step as usual but answer nothing;
                        later steps are answered again
  --extra-reply STEP    at STEP, send the reply line twice in one write
                        (--noise lines once, before both)
  --line-before STEP=TEXT
                        at STEP, send the line TEXT right before the reply
                        line, in the same write (after any --noise lines)
  --line-after STEP=TEXT[@MS]
                        at STEP, send the line TEXT MS ms after the reply
                        line (default 0: in the same write); meanwhile the
                        later steps are answered as usual
  --stop-reading-at STEP
                        at STEP, answer as usual, then never read input
                        again: the terminal stays open but takes no more of
                        the program's bytes, so its writes block at once
  --restart-after-ms MS after a hang-up, open a new terminal MS ms later
                        (printed, and the --link repointed) and play a
                        freshly started device; without it, wait for a signal
  Each of these options may be given more than once; each STEP fires once.
  At one step a hang-up overrides the rest, and silence or --no-reply
  override --extra-reply and the extra lines. TEXT is everything after the
  first '=' and holds no CR or LF (it may be empty); @MS is taken from the
  last '@' only if all digits follow it. Records and pages are counted from
  0 within their transfer (the number of records or pages accepted before
  them), so a record answered "RP OK" keeps its number when it is sent again.

  STEP = KIND[:N], N a decimal number. Without :N, the first step of KIND.
    erase       the reply to MPUFileE          N = its occurrence, from 0
    mpurec      the reply to MPURec            N = record number
    mpuheader   the reply to a record header   N = record number
    mpudata     the reply to a record and sum  N = record number
    fpgafile    the reply to FPGAFile          N = its occurrence, from 0
    fpgapage    the reply to FPGAPage          N = page number
    fpgaheader  the reply to a page header     N = page number
    fpgadata    the reply to a page and sum    N = page number
    command     the reply to any other line    N = its occurrence, from 0
  Occurrences are counted over the whole run of the simulator.

  --help                show this text
)";

// Values start at 256, above every character value, so they never clash with what getopt_long
// returns for an unknown option. The short option string is empty, so every option is long and its
// val is its Opt.
enum Opt {
  kRecords = 256, kConfig, kTranscript, kStats, kLink, kExitAfterDone, kIdleExit, kBaud, kEraseDelay, kReplyDelay,
  kSplitDelay, kNoise, kRpRecord, kErRecord, kRpPage, kSilentFrom, kHangupAt, kNoReply,
  kExtraReply, kLineBefore, kLineAfter, kStopReadingAt, kRestartAfter, kHelp,
};

// Reports the option, without its leading dashes, and the raw value on standard error, then exits
// with status 2, the documented status for bad options.
[[noreturn]] void bad(const char* option, const char* value) {
  std::fprintf(stderr, "ktr-sim: bad value for --%s: '%s'\n(try --help)\n", option, value);
  std::exit(2);
}

// Parses the whole of `value` as a decimal long no smaller than `min`, or exits through bad().
// "12ms" fails because from_chars stops at 'm'. "-1" parses but fails min 0. "+5" fails because
// from_chars takes no leading '+'. A number too large for long gives result_out_of_range and fails
// too.
long count(const char* option, const char* value, long min) {
  std::string_view v(value);
  long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < min) bad(option, value);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // The table for getopt_long. It must end with the all-zero entry, and each val is the Opt
  // handled in the switch below.
  static const option kOptions[] = {
      {"records", required_argument, nullptr, kRecords},
      {"config", required_argument, nullptr, kConfig},
      {"transcript", required_argument, nullptr, kTranscript},
      {"stats", required_argument, nullptr, kStats},
      {"link", required_argument, nullptr, kLink},
      {"exit-after-done", no_argument, nullptr, kExitAfterDone},
      {"idle-exit", required_argument, nullptr, kIdleExit},
      {"baud", required_argument, nullptr, kBaud},
      {"erase-delay-ms", required_argument, nullptr, kEraseDelay},
      {"reply-delay-ms", required_argument, nullptr, kReplyDelay},
      {"split-delay-ms", required_argument, nullptr, kSplitDelay},
      {"noise", required_argument, nullptr, kNoise},
      {"rp-record", required_argument, nullptr, kRpRecord},
      {"er-record", required_argument, nullptr, kErRecord},
      {"rp-page", required_argument, nullptr, kRpPage},
      {"silent-from", required_argument, nullptr, kSilentFrom},
      {"hangup-at", required_argument, nullptr, kHangupAt},
      {"no-reply", required_argument, nullptr, kNoReply},
      {"extra-reply", required_argument, nullptr, kExtraReply},
      {"line-before", required_argument, nullptr, kLineBefore},
      {"line-after", required_argument, nullptr, kLineAfter},
      {"stop-reading-at", required_argument, nullptr, kStopReadingAt},
      {"restart-after-ms", required_argument, nullptr, kRestartAfter},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  ktrsim::Options o;
  int c;
  // An empty short option string means only --name forms are accepted. Unknown options and missing
  // arguments come back as '?'.
  while ((c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
    const char* name = "";
    // Looks up the long name for c, so error messages name the option given. For '?', nothing
    // matches and name stays "".
    for (const option& k : kOptions)
      if (k.val == c) name = k.name;
    // The three lambdas parse optarg with the fault parsers and exit with status 2 on failure.
    // Callers therefore always get a value.
    auto repeat = [&] {
      auto r = ktrsim::parseRepeat(optarg);
      if (!r) bad(name, optarg);
      return *r;
    };
    auto step = [&] {
      auto s = ktrsim::parseStep(optarg);
      if (!s) bad(name, optarg);
      return *s;
    };
    // `delayed` is true only for --line-after, so an "@MS" suffix is split off there. With
    // --line-before the '@' stays part of TEXT.
    auto extraLine = [&](bool delayed) {
      auto l = ktrsim::parseExtraLine(optarg, delayed);
      if (!l) bad(name, optarg);
      return *l;
    };
    switch (c) {
      case kRecords: o.records = optarg; break;
      case kConfig: o.config = optarg; break;
      case kTranscript: o.transcript = optarg; break;
      case kStats: o.stats = optarg; break;
      case kLink: o.link = optarg; break;
      case kExitAfterDone: o.exitAfterDone = true; break;
      case kIdleExit: {
        char* end = nullptr;
        // The whole text must be a number greater than 0 and at most 1e6 seconds. The test !(s >
        // 0) also rejects NaN, and "inf" fails the upper bound. "0.3" is accepted; "0" and "1s"
        // are not.
        double s = std::strtod(optarg, &end);
        if (end == optarg || *end != '\0' || !(s > 0) || s > 1e6) bad(name, optarg);
        o.idleExitSeconds = s;
        break;
      }
      // The baud rate must be at least 1, while delays, noise count and restart delay may be 0.
      case kBaud: o.baud = count(name, optarg, 1); break;
      case kEraseDelay: o.eraseDelayMs = count(name, optarg, 0); break;
      case kReplyDelay: o.replyDelayMs = count(name, optarg, 0); break;
      case kSplitDelay: o.splitDelayMs = count(name, optarg, 0); break;
      case kNoise: o.noise = count(name, optarg, 0); break;
      // Fault options append to lists rather than overwrite, so each may be given several times,
      // as the usage text says.
      case kRpRecord: o.faults.rpRecord.push_back(repeat()); break;
      case kErRecord: o.faults.erRecord.push_back(repeat()); break;
      case kRpPage: o.faults.rpPage.push_back(repeat()); break;
      case kSilentFrom: o.faults.silentFrom.push_back(step()); break;
      case kHangupAt: o.faults.hangUpAt.push_back(step()); break;
      case kNoReply: o.faults.noReply.push_back(step()); break;
      case kExtraReply: o.faults.extraReply.push_back(step()); break;
      case kLineBefore: o.faults.lineBefore.push_back(extraLine(false)); break;
      case kLineAfter: o.faults.lineAfter.push_back(extraLine(true)); break;
      case kStopReadingAt: o.faults.stopReadingAt.push_back(step()); break;
      case kRestartAfter: o.restartAfterMs = count(name, optarg, 0); break;
      // --help ends parsing at once with exit 0, whatever other options follow.
      case kHelp: std::fputs(kUsage, stdout); return 0;
      // getopt_long has already printed its own message for this case, so only the hint is added.
      default: std::fputs("(try --help)\n", stderr); return 2;
    }
  }
  // Every option takes its value by name, so any leftover word is an error, with exit 2.
  if (optind < argc) {
    std::fprintf(stderr, "ktr-sim: unexpected argument '%s'\n(try --help)\n", argv[optind]);
    return 2;
  }
  // The options are moved into the simulator, and run()'s result becomes the exit status, 1 for a
  // terminal or file that cannot be opened as the usage text states.
  ktrsim::Simulator sim(std::move(o));
  return sim.run();
}

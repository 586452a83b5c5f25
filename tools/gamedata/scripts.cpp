// The three stage scripts: CR LF lines of at most 29 characters (a 30th would leave its
// CR to the 32-byte line reader's next call), at most 256 lines, each ending with "end".
#include <cstdio>
#include <string>
#include <vector>

#include "canvas.h"

namespace {

// Holds each stage as a list of lines and writes it as a file of CR LF-terminated bytes.
// WriteScript checks every limit before building any bytes and writes nothing if a check fails.
// Only line count, line length, trailing spaces and the final "end" are checked, not the words
// themselves. WriteScripts writes all three files and reports failure if any one of them failed.
// Only this stage begins with "gamestart".
const std::vector<std::string> kStage1 = {
    "gamestart",     "music 0",       "wait 120",      "enemy 0 80 t",  "wait 24",       "enemy 0 120 t",
    "wait 24",       "enemy 0 160 t", "wait 24",       "enemy 0 200 t", "wait 24",       "enemy 0 240 t",
    "wait 80",       "enemy 1 240 t", "wait 30",       "enemy 1 280 t", "wait 30",       "enemy 1 300 t",
    "wait 90",       "enemy 2 40 t",  "enemy 2 280 t", "wait 60",       "item 0 160 t",  "wait 60",
    "enemy 8 320 l", "wait 40",       "enemy 8 360 l", "wait 40",       "enemy 8 400 l", "wait 100",
    "enemy 3 60 t",  "enemy 3 260 t", "wait 120",      "enemy 0 60 t",  "enemy 0 260 t", "wait 30",
    "enemy 0 100 t", "enemy 0 220 t", "wait 30",       "enemy 0 140 t", "enemy 0 180 t", "wait 90",
    "big 0 160 t",   "wait 240",      "enemy 9 80 t",  "wait 40",       "enemy 9 240 t", "wait 40",
    "enemy 9 160 t", "wait 100",      "item 0 100 t",  "enemy 2 200 l", "enemy 2 200 r", "wait 60",
    "enemy 3 100 l", "enemy 3 100 r", "wait 120",      "big 9 80 t",    "big 9 240 t",   "wait 200",
    "enemy 1 260 t", "wait 20",       "enemy 1 300 t", "wait 20",       "enemy 1 280 t", "wait 100",
    "item 1 160 t",  "wait 60",       "big 3 160 t",   "wait 120",      "music 3",       "wait 60",
    "boss 0 160 t",  "wait 200",      "end",
};

// Uses music 1 and later music 4, as stage 1 uses 0 and 3 and stage 3 uses 2 and 5. Together these
// cover the six pieces WriteMusic writes.
const std::vector<std::string> kStage2 = {
    "music 1",       "wait 120",      "enemy 4 80 t",  "wait 40",       "enemy 4 240 t",  "wait 120",
    "enemy 6 160 t", "wait 60",       "enemy 5 60 t",  "enemy 5 260 t", "wait 150",       "item 0 160 t",
    "enemy 2 120 l", "enemy 2 120 r", "wait 60",       "big 1 240 t",   "wait 200",       "enemy 10 160 t",
    "wait 150",      "enemy 3 80 t",  "enemy 3 240 t", "wait 100",      "big 2 360 l",    "wait 150",
    "enemy 6 80 t",  "wait 30",       "enemy 6 240 t", "wait 120",      "big 8 80 t",     "wait 60",
    "big 10 240 t",  "wait 200",      "item 1 160 t",  "enemy 4 160 t", "wait 60",        "enemy 5 160 t",
    "wait 150",      "big 5 160 t",   "wait 200",      "enemy 10 80 t", "enemy 10 240 t", "wait 180",
    "item 0 160 t",  "wait 60",       "big 4 160 t",   "wait 120",      "music 4",        "wait 60",
    "boss 1 160 t",  "wait 200",      "end",
};

// The same pattern as the other stages: a few lines of music and waits, then waves, "big" entries
// and items, then a music change, the boss and "end".
const std::vector<std::string> kStage3 = {
    "music 2",       "wait 120",       "enemy 9 60 t",  "enemy 9 260 t", "wait 60",       "enemy 8 300 l",
    "wait 30",       "enemy 8 340 l",  "wait 90",       "enemy 7 80 t",  "wait 120",      "enemy 11 200 l",
    "wait 90",       "enemy 11 120 r", "wait 90",       "item 0 160 t",  "big 6 160 t",   "wait 240",
    "enemy 7 240 t", "wait 120",       "enemy 6 120 t", "enemy 6 200 t", "wait 120",      "big 11 160 t",
    "wait 240",      "enemy 1 280 t",  "enemy 2 40 t",  "wait 60",       "enemy 3 160 t", "enemy 5 100 t",
    "wait 120",      "enemy 10 240 t", "enemy 4 80 t",  "wait 120",      "enemy 0 100 t", "enemy 0 220 t",
    "wait 60",       "item 1 160 t",   "wait 60",       "big 7 160 t",   "wait 120",      "music 5",
    "wait 60",       "boss 2 160 t",   "wait 200",      "end",
};

bool WriteScript(const std::string& path, const std::vector<std::string>& lines)
{
    // Rejects an empty list, one longer than 256 lines, or one that does not end with "end".
    if (lines.empty() || lines.size() > 256 || lines.back() != "end") return false;
    std::vector<uint8_t> bytes;
    for (const std::string& l : lines) {
        // One over-long or empty line, or a trailing space, fails the whole script, so no partial
        // file is written.
        if (l.size() > 29 || l.empty() || l.back() == ' ') return false;
        bytes.insert(bytes.end(), l.begin(), l.end());
        bytes.push_back('\r');
        bytes.push_back('\n');
    }
    // Returns WriteFile's result; an empty byte vector cannot reach this point because the list
    // was checked as non-empty.
    return WriteFile(path, bytes);
}

}  // namespace

bool WriteScripts(const std::string& dir)
{
    // Each later call comes before && ok, so all three files are attempted even if one fails.
    bool ok = WriteScript(dir + "/stage1.scr", kStage1);
    ok = WriteScript(dir + "/stage2.scr", kStage2) && ok;
    ok = WriteScript(dir + "/stage3.scr", kStage3) && ok;
    return ok;
}

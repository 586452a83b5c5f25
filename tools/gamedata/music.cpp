// Six looping General MIDI pieces (format 0). Every piece ends its last notes and its
// track exactly on a bar line, so the loop joins without a gap.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"

namespace {

// Composes each piece from a seeded pseudo-random generator into a list of timed note events and
// encodes them as a single-track Standard MIDI File. Compose fills a Track with note-on/note-off
// pairs for pad, bass, lead and drums over 16 bars, then sorts them by tick. It then writes tempo,
// time signature, program and volume set-ups at tick zero, followed by the events as delta times
// and an end-of-track event. WriteMusic runs Compose on each entry of a fixed table and hands the
// bytes to WriteFile.
const int kDivision = 480;  // ticks per quarter note
// One 4/4 bar in ticks: 4 × 480 = 1920.
const int kBar = kDivision * 4;

struct Event {
    int Tick;
    int Order;  // note-offs before note-ons at the same tick
    std::vector<uint8_t> Bytes;
};

// Lead, Pad and Bass go to channels 0, 1 and 2 in that order. Seed fixes the motif and rhythm, so
// the same table always gives the same bytes. Any non-zero DrumStyle adds a kick on the sixth
// eighth.
struct Piece {
    const char* Name;
    int Bpm;
    int Key;             // MIDI note of the tonic
    int Progression[4];  // chord roots in semitones from the tonic
    bool MinorChord[4];
    int Lead, Pad, Bass;  // GM programs
    uint32_t Seed;
    int DrumStyle;
};

struct Track {
    std::vector<Event> Events;
    // Adds a note-on (Order 1) at start and a zero-velocity note-off (Order 0) at start + length.
    // ch is 0-based, so 9 is MIDI channel 10.
    void Note(int ch, int note, int vel, int start, int length)
    {
        Events.push_back({start, 1, {(uint8_t)(0x90 | ch), (uint8_t)note, (uint8_t)vel}});
        Events.push_back({start + length, 0, {(uint8_t)(0x80 | ch), (uint8_t)note, 0}});
    }
};

// Encodes v as a MIDI variable-length quantity: seven bits per byte, most significant group first,
// with the high bit set on every byte but the last. Example: 480 becomes 0x83 0x60.
void VarLen(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7f;
    while (v >>= 7) buf[n++] = (uint8_t)(0x80 | (v & 0x7f));
    while (n) out.push_back(buf[--n]);
}

std::vector<uint8_t> Compose(const Piece& p)
{
    Track tr;
    uint32_t rng = p.Seed;
    // Linear congruential step that keeps the state across calls. It returns bits 16 and up of the
    // state modulo n, a value in 0..n-1.
    auto rand = [&](int n) {
        rng = rng * 1103515245u + 12345u;
        return (int)((rng >> 16) % (uint32_t)n);
    };
    const int bars = 16;
    const int minorScale[7] = {0, 2, 3, 5, 7, 8, 10};
    // A four-bar motif, played four times with variations.
    int motif[4][8];
    int rhythm[8];
    // Even eighths always sound; each odd eighth sounds with a chance of one in three.
    for (int i = 0; i < 8; ++i) rhythm[i] = (i % 2 == 0) || rand(3) == 0;
    for (int b = 0; b < 4; ++b) {
        // Each of the four motif rows is played over its own chord of the progression. Its melody
        // is a random walk in scale degrees: -1..+1 per step, with an occasional leap of two,
        // clamped to 0..11.
        int degree = rand(5);
        for (int i = 0; i < 8; ++i) {
            degree += rand(3) - 1 + (rand(4) == 0 ? (rand(2) ? 2 : -2) : 0);
            degree = std::clamp(degree, 0, 11);
            motif[b][i] = degree;
        }
    }
    for (int bar = 0; bar < bars; ++bar) {
        int chord = bar % 4;
        int root = p.Key + p.Progression[chord];
        int start = bar * kBar;
        int third = p.MinorChord[chord] ? 3 : 4;
        // Pad: a sustained chord across the bar.
        for (int n : {0, third, 7}) tr.Note(1, root + n, 58, start, kBar);
        // Bass: driving eighths between root and octave.
        for (int i = 0; i < 8; ++i) {
            // Root two octaves down, an octave higher on eighths 3 and 7, and a fifth higher on
            // eighth 6. Each note is 20 ticks short of an eighth so consecutive notes re-attack.
            int note = root - 24 + ((i % 4 == 3) ? 12 : 0) + ((i == 6) ? 7 : 0);
            tr.Note(2, note, 96, start + i * kDivision / 2, kDivision / 2 - 20);
        }
        // Lead: the motif over the scale, an octave up on the last repeat.
        int section = bar / 4;
        for (int i = 0; i < 8; ++i) {
            // Bars 8-11 (section 2) play all eight eighths; the other sections skip eighths that
            // the rhythm leaves silent.
            if (!rhythm[i] && section != 2) continue;
            int d = motif[chord][i] + (section == 1 && i >= 6 ? 2 : 0);
            // Maps a scale degree to a MIDI note. Example: d = 9 gives 9 / 7 = 1 octave plus
            // minorScale[2] = 3, so Key + 27.
            int note = p.Key + 12 + 12 * (d / 7) + minorScale[d % 7] + (section == 3 ? 12 : 0);
            // A note lasts nearly a quarter when the following eighth is silent in the rhythm,
            // otherwise nearly an eighth, leaving 30 ticks of gap.
            int len = (i < 7 && !rhythm[i + 1]) ? kDivision - 30 : kDivision / 2 - 30;
            if (section == 0 && bar == 0 && i == 0) len = kDivision / 2 - 30;
            // Keeps the note ending at least 10 ticks before the bar line. Example: i = 6 with a
            // quarter gives 450 against a cap of 1920 - 1440 - 10 = 470.
            len = std::min(len, kBar - i * kDivision / 2 - 10);
            tr.Note(0, note, 100, start + i * kDivision / 2, len);
        }
        // Drums on channel 10.
        for (int i = 0; i < 8; ++i) {
            int t = start + i * kDivision / 2;
            tr.Note(9, 42, 70, t, 60);                                                    // closed hi-hat
            if (i == 0 || i == 4 || (p.DrumStyle && i == 5)) tr.Note(9, 36, 110, t, 60);  // kick
            if (i == 2 || i == 6) tr.Note(9, 38, 100, t, 60);                             // snare
        }
        // Starts at tick 1680 of the bar and ends at 1800, inside bars 3, 7, 11 and 15.
        if (bar % 4 == 3) tr.Note(9, 49, 90, start + 7 * kDivision / 2, 120);  // crash into the next phrase
    }
    // At equal ticks, note-offs come first, so a pitch that ends where it starts again is released
    // before it is struck. The sort is stable, so insertion order is kept within each group.
    std::stable_sort(tr.Events.begin(), tr.Events.end(), [](const Event& a, const Event& b) {
        return a.Tick != b.Tick ? a.Tick < b.Tick : a.Order < b.Order;
    });

    std::vector<uint8_t> body;
    // Meta event at delta 0: FF, type, variable-length size, then the data.
    auto meta = [&](uint8_t type, std::vector<uint8_t> data) {
        VarLen(body, 0);
        body.push_back(0xff);
        body.push_back(type);
        VarLen(body, (uint32_t)data.size());
        body.insert(body.end(), data.begin(), data.end());
    };
    // Microseconds per quarter note; 150 BPM gives 400000, stored big-endian in three bytes.
    uint32_t tempo = 60000000u / p.Bpm;
    meta(0x51, {(uint8_t)(tempo >> 16), (uint8_t)(tempo >> 8), (uint8_t)tempo});
    // 4/4 time (the denominator is given as a power of two), 24 MIDI clocks per click, eight 32nds
    // per quarter.
    meta(0x58, {4, 2, 24, 8});
    const int programs[3] = {p.Lead, p.Pad, p.Bass};
    // Program change and channel volume (controller 7) at tick 0 for channels 0-2 only. The pad is
    // set to 80, the others to 104.
    for (int ch = 0; ch < 3; ++ch) {
        VarLen(body, 0);
        body.push_back((uint8_t)(0xC0 | ch));
        body.push_back((uint8_t)programs[ch]);
        VarLen(body, 0);
        body.push_back((uint8_t)(0xB0 | ch));
        body.push_back(7);
        body.push_back(ch == 1 ? 80 : 104);
    }
    int last = 0;
    for (const Event& e : tr.Events) {
        VarLen(body, (uint32_t)(e.Tick - last));
        last = e.Tick;
        body.insert(body.end(), e.Bytes.begin(), e.Bytes.end());
    }
    // End of track exactly on the closing bar line.
    VarLen(body, (uint32_t)(bars * kBar - last));
    // The pad chord of bar 15 ends at 16 × 1920 = 30720, later than any other event, so the delta
    // written before this end-of-track event is zero and the loop closes on the bar line.
    body.push_back(0xff);
    body.push_back(0x2f);
    body.push_back(0);

    // Header chunk: length 6, format 0, one track, 480 ticks per quarter. Then comes the track
    // chunk tag, followed by its big-endian 32-bit length.
    std::vector<uint8_t> file = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, (uint8_t)(kDivision >> 8), (uint8_t)kDivision, 'M', 'T', 'r', 'k'};
    uint32_t len = (uint32_t)body.size();
    file.push_back((uint8_t)(len >> 24));
    file.push_back((uint8_t)(len >> 16));
    file.push_back((uint8_t)(len >> 8));
    file.push_back((uint8_t)len);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

}  // namespace

bool WriteMusic(const std::string& dir)
{
    // Fields in Piece order: file name, BPM, tonic, progression, minor flags, lead/pad/bass
    // programs, seed, drum style.
    const Piece pieces[6] = {
        {"hukushu.mid", 150, 57, {0, 8, 3, 10}, {true, false, false, false}, 81, 89, 38, 11, 0},
        {"junkey.mid", 160, 52, {0, 8, 10, 7}, {true, false, false, true}, 80, 50, 33, 23, 1},
        {"ouka201.mid", 140, 50, {0, 10, 0, 7}, {true, false, true, false}, 30, 48, 34, 37, 0},
        {"batof3.mid", 172, 48, {0, 8, 10, 7}, {true, false, false, false}, 81, 91, 38, 41, 1},
        {"thsh.mid", 176, 54, {0, 8, 10, 3}, {true, false, false, false}, 62, 50, 39, 53, 1},
        {"kikai.mid", 184, 59, {0, 8, 10, 5}, {true, false, false, true}, 84, 95, 38, 67, 1},
    };
    bool ok = true;
    // The call comes before && ok, so every piece is still written after an earlier failure.
    for (const Piece& p : pieces) ok = WriteFile(dir + "/" + p.Name, Compose(p)) && ok;
    return ok;
}

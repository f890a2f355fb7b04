/*
 * Holds a fixed table of commands, each with its kind, code, whether it carries an argument, and
 * the payload sizes of request and reply. CommandCatalogue exposes the whole table for iteration,
 * and FindCommand looks up one entry by kind and code together, since many codes appear once as a
 * write and once as a read with different sizes. The table is constant and built at compile time,
 * so both functions can be called from several threads without locking, and what they return stays
 * valid for the life of the program.
 */
#include "virtual/corvale/command_catalogue.h"

#include <array>

namespace corvale::virt {

namespace {

// Short names keep a write and its matching read side by side on one row. Not every code has both:
// 0x0005 is listed only as a read and 0x0003 only as a write.
constexpr std::uint8_t W = kWrite;
constexpr std::uint8_t R = kRead;
// Whether a command has an argument is separate from its payload sizes. The write of 0x0001 has an
// argument and no payload, while the write of 0x0018 has no argument and a request payload of 4. A
// write and a read of one code can differ here too, so set the flag for each entry.
constexpr bool ARG = true;
constexpr bool NO = false;
// Stands in the size column where an entry gives no ordinary fixed size: the request of the writes
// 0x0800 and 0x0802 and the reply of the matching reads. Code that uses the sizes must test for
// kBlockSized before treating the number as a length.
constexpr std::uint16_t BLK = kBlockSized;

// kind, code, argument, request payload, reply payload.
constexpr std::array kCatalogue{
    CommandEntry{R, 0x0000, ARG, 3, 3},
    CommandEntry{W, 0x0001, ARG, 0, 0},    CommandEntry{R, 0x0001, NO, 0, 0},
    CommandEntry{W, 0x0002, ARG, 0, 0},    CommandEntry{R, 0x0002, NO, 0, 0},
    CommandEntry{W, 0x0003, ARG, 0, 0},
    CommandEntry{W, 0x0004, ARG, 0, 0},
    CommandEntry{R, 0x0005, NO, 0, 76},
    CommandEntry{R, 0x0006, ARG, 0, 16},
    CommandEntry{R, 0x0007, NO, 0, 8},
    CommandEntry{R, 0x0008, NO, 0, 1},
    CommandEntry{R, 0x0009, ARG, 0, 1},
    CommandEntry{W, 0x000A, ARG, 0, 0},    CommandEntry{R, 0x000A, NO, 0, 0},
    CommandEntry{W, 0x000B, ARG, 2, 0},    CommandEntry{R, 0x000B, ARG, 1, 2},
    CommandEntry{W, 0x000C, ARG, 1, 0},
    CommandEntry{W, 0x000D, ARG, 0, 0},    CommandEntry{R, 0x000D, NO, 0, 0},
    CommandEntry{W, 0x000E, ARG, 1, 0},
    CommandEntry{W, 0x000F, NO, 1, 0},     CommandEntry{R, 0x000F, NO, 0, 1},
    CommandEntry{W, 0x0010, ARG, 0, 0},    CommandEntry{R, 0x0010, NO, 0, 0},
    CommandEntry{W, 0x0011, ARG, 0, 0},    CommandEntry{R, 0x0011, NO, 0, 0},
    CommandEntry{W, 0x0012, ARG, 0, 0},    CommandEntry{R, 0x0012, NO, 0, 0},
    CommandEntry{W, 0x0013, ARG, 1, 0},    CommandEntry{R, 0x0013, ARG, 0, 1},
    CommandEntry{W, 0x0014, ARG, 0, 0},    CommandEntry{R, 0x0014, NO, 0, 0},
    CommandEntry{W, 0x0015, ARG, 0, 0},    CommandEntry{R, 0x0015, NO, 0, 0},
    CommandEntry{W, 0x0016, ARG, 0, 0},    CommandEntry{R, 0x0016, NO, 0, 0},
    CommandEntry{W, 0x0017, ARG, 2, 0},    CommandEntry{R, 0x0017, ARG, 0, 2},
    CommandEntry{W, 0x0018, NO, 4, 0},     CommandEntry{R, 0x0018, NO, 0, 4},
    CommandEntry{W, 0x0019, NO, 0, 0},
    CommandEntry{W, 0x001A, ARG, 0, 0},    CommandEntry{R, 0x001A, NO, 0, 0},
    CommandEntry{W, 0x001B, ARG, 181, 0},  CommandEntry{R, 0x001B, ARG, 0, 181},
    CommandEntry{W, 0x001C, NO, 20, 0},    CommandEntry{R, 0x001C, NO, 0, 20},
    CommandEntry{W, 0x001D, NO, 2, 0},     CommandEntry{R, 0x001D, NO, 0, 2},
    CommandEntry{W, 0x0100, NO, 0, 0},
    CommandEntry{W, 0x0101, ARG, 0, 0},    CommandEntry{R, 0x0101, NO, 0, 0},
    CommandEntry{W, 0x0102, ARG, 2, 0},    CommandEntry{R, 0x0102, ARG, 0, 2},
    CommandEntry{W, 0x0103, ARG, 2, 0},    CommandEntry{R, 0x0103, ARG, 0, 2},
    CommandEntry{W, 0x0104, ARG, 1, 0},    CommandEntry{R, 0x0104, ARG, 0, 1},
    CommandEntry{W, 0x0105, ARG, 2, 0},    CommandEntry{R, 0x0105, ARG, 0, 2},
    CommandEntry{W, 0x0106, ARG, 18, 0},   CommandEntry{R, 0x0106, ARG, 1, 18},
    CommandEntry{W, 0x0107, ARG, 1, 0},    CommandEntry{R, 0x0107, ARG, 0, 1},
    CommandEntry{W, 0x0108, ARG, 1, 0},    CommandEntry{R, 0x0108, ARG, 0, 1},
    CommandEntry{W, 0x0109, ARG, 1, 0},    CommandEntry{R, 0x0109, ARG, 0, 1},
    CommandEntry{W, 0x010A, ARG, 0, 0},    CommandEntry{R, 0x010A, NO, 0, 0},
    CommandEntry{W, 0x0113, ARG, 18, 0},   CommandEntry{R, 0x0113, ARG, 1, 18},
    CommandEntry{W, 0x010B, ARG, 0, 0},    CommandEntry{R, 0x010B, NO, 0, 0},
    CommandEntry{W, 0x010C, NO, 2, 0},     CommandEntry{R, 0x010C, NO, 0, 2},
    CommandEntry{W, 0x010D, ARG, 0, 0},    CommandEntry{R, 0x010D, NO, 0, 0},
    CommandEntry{W, 0x010E, ARG, 0, 0},    CommandEntry{R, 0x010E, NO, 0, 0},
    CommandEntry{W, 0x010F, ARG, 0, 0},    CommandEntry{R, 0x010F, NO, 0, 0},
    CommandEntry{W, 0x0110, ARG, 0, 0},    CommandEntry{R, 0x0110, NO, 0, 0},
    CommandEntry{W, 0x0111, ARG, 0, 0},    CommandEntry{R, 0x0111, NO, 0, 0},
    CommandEntry{W, 0x0112, ARG, 0, 0},    CommandEntry{R, 0x0112, NO, 0, 0},
    CommandEntry{W, 0x0114, ARG, 0, 0},    CommandEntry{R, 0x0114, NO, 0, 0},
    CommandEntry{W, 0x0115, ARG, 0, 0},    CommandEntry{R, 0x0115, NO, 0, 0},
    CommandEntry{W, 0x0116, ARG, 0, 0},    CommandEntry{R, 0x0116, NO, 0, 0},
    CommandEntry{W, 0x0117, ARG, 0, 0},    CommandEntry{R, 0x0117, NO, 0, 0},
    CommandEntry{W, 0x0118, ARG, 1, 0},    CommandEntry{R, 0x0118, ARG, 0, 1},
    CommandEntry{W, 0x0119, ARG, 181, 0},  CommandEntry{R, 0x0119, ARG, 0, 181},
    CommandEntry{W, 0x011A, ARG, 1, 0},    CommandEntry{R, 0x011A, ARG, 0, 1},
    CommandEntry{R, 0x0200, ARG, 0, 2},
    CommandEntry{R, 0x0201, ARG, 0, 2},
    CommandEntry{R, 0x0202, NO, 0, 0},
    CommandEntry{R, 0x0203, ARG, 0, 1},
    CommandEntry{R, 0x0204, ARG, 0, 1024},
    CommandEntry{R, 0x0205, ARG, 0, 1024},
    CommandEntry{R, 0x0206, ARG, 0, 2},
    CommandEntry{R, 0x0207, NO, 0, 5},
    CommandEntry{R, 0x0300, NO, 0, 4},
    CommandEntry{R, 0x0301, NO, 4, 180},
    CommandEntry{W, 0x0303, ARG, 1, 0},    CommandEntry{R, 0x0303, ARG, 0, 1},
    CommandEntry{W, 0x0302, NO, 0, 0},
    CommandEntry{W, 0x0400, ARG, 0, 0},
    CommandEntry{R, 0x0401, NO, 0, 1},
    CommandEntry{R, 0x0402, NO, 0, 59},
    CommandEntry{R, 0x0700, NO, 0, 160},
    CommandEntry{W, 0x0701, ARG, 0, 0},
    CommandEntry{W, 0x0800, ARG, BLK, 0},  CommandEntry{R, 0x0800, ARG, 6, BLK},
    CommandEntry{W, 0x0801, ARG, 2, 0},    CommandEntry{R, 0x0801, ARG, 1, 2},
    CommandEntry{W, 0x0802, ARG, BLK, 0},  CommandEntry{R, 0x0802, ARG, 6, BLK},
    CommandEntry{W, 0x0803, ARG, 2, 0},    CommandEntry{R, 0x0803, ARG, 1, 2},
    CommandEntry{W, 0x0804, ARG, 4, 0},
    CommandEntry{W, 0x0805, ARG, 4, 0},
    CommandEntry{W, 0x0807, NO, 16, 0},
    CommandEntry{W, 0x0808, ARG, 2, 0},    CommandEntry{R, 0x0808, ARG, 0, 2},
    CommandEntry{W, 0x0809, ARG, 2, 0},    CommandEntry{R, 0x0809, ARG, 0, 2},
    CommandEntry{W, 0x080A, NO, 1, 0},     CommandEntry{R, 0x080A, NO, 0, 1},
    CommandEntry{W, 0x0A00, NO, 0, 0},
    CommandEntry{W, 0x0A01, ARG, 16, 0},   CommandEntry{R, 0x0A01, ARG, 0, 16},
    CommandEntry{W, 0x0A02, NO, 4, 0},     CommandEntry{R, 0x0A02, NO, 0, 4},
    CommandEntry{W, 0x0A03, ARG, 3, 0},    CommandEntry{R, 0x0A03, ARG, 1, 3},
    CommandEntry{W, 0x0A04, ARG, 2, 0},    CommandEntry{R, 0x0A04, ARG, 0, 2},
    CommandEntry{R, 0x0A05, NO, 0, 16},
    CommandEntry{W, 0x0B00, NO, 2, 0},
    CommandEntry{W, 0x0B01, ARG, 3, 0},
    CommandEntry{W, 0x0B02, ARG, 6, 0},
    CommandEntry{W, 0x0B03, ARG, 3, 0},    CommandEntry{R, 0x0B03, ARG, 1, 3},
    CommandEntry{W, 0x0B04, ARG, 0, 1},
    CommandEntry{W, 0x0B05, ARG, 0, 1},
    CommandEntry{W, 0x0B06, ARG, 0, 0},    CommandEntry{R, 0x0B06, NO, 0, 0},
    CommandEntry{R, 0x0B07, NO, 0, 0},
    CommandEntry{W, 0x0D00, ARG, 1, 0},    CommandEntry{R, 0x0D00, ARG, 0, 1},
    CommandEntry{W, 0x0E00, ARG, 1, 0},    CommandEntry{R, 0x0E00, ARG, 0, 1},
    CommandEntry{W, 0x0E01, ARG, 1, 0},    CommandEntry{R, 0x0E01, ARG, 0, 1},
};

}  // namespace

// The span refers to the table itself and copies nothing. Its length follows from the initialiser
// list, so adding an entry needs no count changed elsewhere. Callers should not rely on ascending
// codes: 0x0113 comes before 0x010B, and 0x0303 before 0x0302.
std::span<const CommandEntry> CommandCatalogue() { return kCatalogue; }

// Both keys must match. For code 0x0106 a write finds a request payload of 18 and an empty reply,
// while a read finds a request of 1 and a reply of 18. The returned pointer leads into the table,
// so the caller must not free it.
const CommandEntry* FindCommand(std::uint8_t kind, std::uint16_t code) {
    // A linear scan, because the rows are not sorted by code; a binary search would need the table
    // put in order first.
    for (const CommandEntry& entry : kCatalogue) {
        // The first match wins, so a second row with the same kind and code would never be
        // returned. Keep each pair unique when adding entries.
        if (entry.kind == kind && entry.code == code) return &entry;
    }
    // Null covers an unknown code as well as a known code asked for with the wrong kind, such as a
    // write of 0x0005. Callers must check for it before reading the sizes.
    return nullptr;
}

}  // namespace corvale::virt

// Every command's reply handling fed arbitrary replies. Input: the command number (byte 0,
// modulo 167), the argument, the extra byte, a 16-bit block length for the block commands,
// then the replies: per request, one byte R (modulo 32) and R reports of 64 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "commands/command_catalogue.h"
#include "commands/command_params.h"
#include "commands/firmware_transfer.h"
#include "commands/message_header.h"
#include "commands/module_transfer.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/scripted_hid.h"
#include "fuzz/settling_clock.h"
#include "connection/device_comm_app.h"
#include "base/result_codes.h"
#include "tools/image_maker.h"
#include "link/hid/default_hid_backend.h"
#include "base/default_clock.h"

using namespace corvale;

namespace {

// A function-local static keeps one device alive across inputs. The installed backend and the
// clock both refer to this object, so each input reloads its script instead of building a new one.
fuzz::ScriptedHid& Hid() {
    static fuzz::ScriptedHid hid;
    return hid;
}

// Built once, on first use. The firmware case works on a copy, so this one stays as the reference
// for the comparison after Execute.
std::vector<std::uint8_t>& Image() {
    static std::vector<std::uint8_t> image = [] {
        maker::ImageSpec recipe;
        recipe.kind = kImageFwup;
        recipe.size = 5000;  // two data blocks
        return maker::MakeImage(recipe);
    }();
    return image;
}

const std::vector<std::uint8_t>& Module() {
    static const std::vector<std::uint8_t> module = maker::MakeModuleImage(7, 5000, 3);
    return module;
}

// Progress is a percentage, with both 0 and 100 allowed; a value outside that range ends the run
// as a finding.
void OnProgress(int value, std::uint32_t, void*) {
    if (value < 0 || value > 100) std::abort();
}

// Volatile, so the compiler cannot drop the loop that reads the text; a length that reaches past
// the text then shows up under a memory checker.
volatile unsigned sink = 0;
void OnText(int code, const char* text, int length) {
    unsigned sum = static_cast<unsigned>(code);
    for (int i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
    // The length includes the terminating zero, so it is at least 1 for valid text: "ab" arrives
    // with length 3.
    if (text[length - 1] != '\0') std::abort();
    sink = sink + sum;
}

// The caller's buffer a reply is copied into, exactly as large as the command needs.
std::size_t ReplyBufferSize(const CommandDescriptor& descriptor) {
    std::size_t size = 0;
    for (int i = 0; i < descriptor.takeCount; ++i) {
        const FieldCopy& take = descriptor.takes[i];
        // The size is the furthest end of the fields, not their sum: fields at 0 with count 4 and
        // at 8 with count 2 need 10 bytes. With no such field it stays 0.
        if (take.toCallerBuffer) size = std::max<std::size_t>(size, take.blockPos + take.count);
    }
    return size;
}

// A result code that Execute newly returns must be added here too, or inputs that yield it abort.
bool Known(int result) {
    switch (result) {
    case kOk: case kNoLink: case kUnknownCommand: case kTimeout: case kImageNotRecognised: case kBadParams:
    case kLinkStopped: case kBadReply: case kBadStatus: case kImageCheckFailed: case kTransferRefused:
    case kFinishRefused:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Static because its address is installed and used by all later inputs. Calling Hid() here
    // also constructs the device first, so it is destroyed after the clock that refers to it.
    static fuzz::SettlingClock clock(Hid());
    InstallClock(&clock);
    InstallHidBackend(&Hid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input(data, size);
    const int command = input.Byte() % 167;
    const std::uint8_t argument = input.Byte();
    const std::uint8_t extra = input.Byte();
    const std::uint16_t blockLength = input.Le16();
    // Each pass takes at least its count byte, so the loop ends. A count byte of 33 asks for one
    // report; 32 gives an empty batch, a request that gets no answer.
    std::vector<std::vector<fuzz::Report>> replies;
    while (!input.Empty()) replies.push_back(input.Reports(input.Byte() % 32));
    // Must come before Open: it also clears the failed and cancelled state that the previous input
    // may have left.
    Hid().Load(std::move(replies));

    CDeviceCommApp connection;
    if (!connection.Open(1)) std::abort();
    const CommandRow* row = FindCommand(command);
    if (!row) std::abort();
    const CommandDescriptor* descriptor = &row->descriptor;

    CommandParams& params = connection.params;
    // A repeatable pattern (1, 8, 15, and so on, modulo 256) instead of leftovers from an earlier
    // input. It goes in first, so that the values and pointers stored below replace it.
    for (std::size_t i = 0; i < sizeof params.bytes; ++i) params.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    params.argument() = argument;
    params.extra() = extra;

    // Declared outside the switch because params keeps only their addresses, which must stay valid
    // until Execute returns.
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> raw;
    switch (row->command) {
    case Command::kFirmwareImage:
        image = Image();
        SetImageTransfer(params, image.data(), static_cast<std::uint32_t>(image.size()), &OnProgress, nullptr);
        break;
    case Command::kModuleImage: {
        const std::uint8_t steps[2] = {1, 2};
        if (!SetModuleTransfer(params, Module().data(), static_cast<std::uint32_t>(Module().size()), steps, 2,
                               &OnProgress, nullptr))
            std::abort();
        break;
    }
    case Command::kRawExchange:
        raw.assign(64, 0);
        WriteHeader(raw.data(), MessageKind::Read, 0x0007, 0, 0, 8);
        StoreField(params, params_layout::kRawMessage, raw.data());
        StoreField(params, params_layout::kRawSize, static_cast<std::uint32_t>(raw.size()));
        break;
    default:
        switch (descriptor->handling) {
        case Handling::TextReceiver:
            StoreField(params, params_layout::kReceiver, &OnText);
            break;
        case Handling::BlockWrite:
        case Handling::BlockRead:
            // Sized to exactly the length given to the command, from 0 to 65535, so that a copy
            // one byte too long leaves the allocation.
            buffer.assign(blockLength, 0xC3);
            StoreField(params, params_layout::kBlockLength, blockLength);
            StoreField(params, params_layout::kBlockBuffer, buffer.data());
            break;
        default:
            // Without a field for the caller's buffer, no pointer is stored.
            if (const std::size_t need = ReplyBufferSize(*descriptor)) {
                buffer.assign(need, 0xC3);
                StoreField(params, params_layout::kBuffer, buffer.data());
            }
            break;
        }
        break;
    }

    const int result = connection.Execute(command);
    if (!Known(result)) std::abort();
    // The image is handed back as it was given, whatever the device said.
    if (row->command == Command::kFirmwareImage && image != Image()) std::abort();
    // Closed before the next input calls Load, which requires that no device is open.
    connection.Close();
    return 0;
}

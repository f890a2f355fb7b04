// Writes the seed corpus of every fuzz target: images and packages from the package maker,
// report sequences and replies cut into reports by the virtual Corvale's report writer.
//
//     corvale_fuzz_seeds <directory>   (one subdirectory per target)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/command_catalogue.h"
#include "commands/message_header.h"
#include "tools/image_maker.h"
#include "virtual/corvale/device_reports.h"

using namespace corvale;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace {

bool Save(const fs::path& directory, const std::string& name, const Bytes& bytes) {
    std::ofstream file(directory / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its failed state, so this one test covers opening as well
    // as writing.
    return static_cast<bool>(file);
}

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }
// Joins the reports with no separators; a reader of the seed relies on their fixed size.
void Append(Bytes& to, const std::vector<virt::Report>& reports) {
    for (const virt::Report& r : reports) to.insert(to.end(), r.begin(), r.end());
}

Bytes Image(ImageKind kind, std::uint32_t size, maker::Defect defect = maker::Defect::kNone) {
    maker::ImageSpec recipe;
    recipe.kind = kind;
    recipe.size = size;
    recipe.defect = defect;
    // Only these two kinds get a version text; the other recipes leave the field at its default.
    if (kind == kImageAgpf2 || kind == kImageAgpf3) recipe.versionText = "14";
    return maker::MakeImage(recipe);
}

std::vector<std::pair<std::string, Bytes>> Packages() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    const std::pair<const char*, ImageKind> kinds[] = {{"tipa", kImageTipa}, {"uamc", kImageUamc},
                                                       {"fwup", kImageFwup}, {"fqi", kImageFqi},
                                                       {"agpf2", kImageAgpf2}, {"agpf3", kImageAgpf3}};
    // Collects the intact images end to end in table order, which gives one seed with six images
    // in a row.
    Bytes all;
    for (const auto& [name, kind] : kinds) {
        const Bytes image = Image(kind, 1200);
        seeds.emplace_back(std::string("image_") + name, image);
        Append(all, image);
    }
    seeds.emplace_back("package_all_kinds", all);
    // The damaged images are separate seeds, added after the joined package, so that one stays
    // free of defects.
    seeds.emplace_back("broken_check_value", Image(kImageUamc, 1200, maker::Defect::kWrongCheckValue));
    seeds.emplace_back("broken_body", Image(kImageFwup, 1200, maker::Defect::kCorruptBody));
    seeds.emplace_back("module", maker::MakeModuleImage(3, 600, 1));
    return seeds;
}

// Callers pass the kind of the request; the matching reply kind is derived here. The status is 0
// unless a seed wants a failure.
virt::Response Reply(MessageKind request, std::uint16_t code, Bytes payload, std::uint8_t status = 0) {
    virt::Response response;
    response.kind = static_cast<std::uint8_t>(ReplyKindFor(request));
    response.code = code;
    response.status = status;
    response.payload = std::move(payload);
    return response;
}

// Receive loop: byte N, then the reports (the first N after the first request).
std::vector<std::pair<std::string, Bytes>> ReportSequences() {
    const auto version = virt::ResponseReports(Reply(MessageKind::Read, 0x0007, Bytes{'3', '.', '1', '2'}));
    // With 1024 bytes of payload the response cannot fit in one 64-byte report, so this seed
    // exercises reassembly.
    const auto big = virt::ResponseReports(Reply(MessageKind::Read, 0x0204, Bytes(1024, 0x11)));
    const auto text = virt::TextReports(0x10, "device text");
    const auto longText = virt::TextReports(0x11, std::string(200, 't'));
    const auto notify = std::vector<virt::Report>{virt::NotificationReport(3, 0x1234)};
    const auto completion = std::vector<virt::Report>{virt::NotificationReport(4, 0)};
    const auto stray = std::vector<virt::Report>{virt::IgnoredReport(0x42)};

    std::vector<std::pair<std::string, Bytes>> seeds;
    // N counts only the version reports, so the completion appended below lies outside the group
    // tied to the first request.
    Bytes seed{static_cast<std::uint8_t>(version.size())};
    Append(seed, version);
    Append(seed, completion);
    seeds.emplace_back("response_then_completion", seed);

    // The sum must cover exactly the three sequences appended next; the long text comes after them
    // and is not counted.
    seed = Bytes{static_cast<std::uint8_t>(text.size() + notify.size() + big.size())};
    Append(seed, text);
    Append(seed, notify);
    Append(seed, big);
    Append(seed, longText);
    seeds.emplace_back("text_notify_long_response", seed);

    // The stray report comes ahead of the valid response inside the counted group. The reply with
    // status 2 follows outside it.
    seed = Bytes{static_cast<std::uint8_t>(stray.size() + version.size())};
    Append(seed, stray);
    Append(seed, version);
    Append(seed, virt::ResponseReports(Reply(MessageKind::Write, 0x0007, {}, 0x02)));
    seeds.emplace_back("stray_then_bad_status", seed);
    return seeds;
}

// One reply (count byte, reports) of a command's request script.
void AddReply(Bytes& seed, const virt::Response& response) {
    const auto reports = virt::ResponseReports(response);
    // The replies target takes this byte modulo 32, so a reply of 32 reports would be read back as
    // an empty batch and its reports misread as counts and further batches.
    seed.push_back(static_cast<std::uint8_t>(reports.size()));
    Append(seed, reports);
}

// Commands: byte command, argument, extra, 16-bit block length, then the replies.
std::vector<std::pair<std::string, Bytes>> CommandReplies() {
    constexpr std::uint16_t kBlockLength = 16;
    std::vector<std::pair<std::string, Bytes>> seeds;
    // The bound matches the modulo 167 in the replies target; change both together, or seeds would
    // select other commands than the ones they were made for.
    for (int number = 0; number < 167; ++number) {
        const CommandRow* row = FindCommand(number);
        if (!row) continue;
        const CommandDescriptor* descriptor = &row->descriptor;
        // The block length is stored low byte first, so 16 becomes the bytes 16 and 0. A constant
        // above 255 would not compile here, as it would narrow inside the braces.
        Bytes seed{static_cast<std::uint8_t>(number), 1, 0, kBlockLength, 0};
        switch (row->command) {
        // One reply per request, in order. The two 0x0901 replies answer the two data blocks of
        // the 5000-byte image that the target sends, so a different image size there needs a
        // different number here.
        case Command::kFirmwareImage:
            AddReply(seed, Reply(MessageKind::Write, 0x0900, {}));
            AddReply(seed, Reply(MessageKind::Write, 0x0901, {0}));
            AddReply(seed, Reply(MessageKind::Write, 0x0901, {0}));
            AddReply(seed, Reply(MessageKind::Write, 0x0903, {}));
            break;
        case Command::kModuleImage:
            AddReply(seed, Reply(MessageKind::Write, 0x0D08, {}));
            AddReply(seed, Reply(MessageKind::Write, 0x0D09, {0}));
            AddReply(seed, Reply(MessageKind::Write, 0x0D09, {0}));
            // Two rounds, matching the two steps the replies target passes for this command.
            for (int step = 0; step < 2; ++step) {
                const auto reports = virt::ResponseReports(Reply(MessageKind::Write, 0x0D0B, {}));
                // The extra 1 counts the notification appended below, which puts it in the same
                // batch as the response. Without it the notification's first byte would be read as
                // the next count.
                seed.push_back(static_cast<std::uint8_t>(reports.size() + 1));
                Append(seed, reports);
                Append(seed, std::vector<virt::Report>{virt::NotificationReport(4, 0)});
            }
            break;
        case Command::kRawExchange:
            AddReply(seed, Reply(MessageKind::Read, 0x0007, Bytes(8, 0x33)));
            break;
        // No reply is added, so the seed is just its five leading bytes.
        case Command::kNoExchange:
            break;
        default: {
            // A block read returns the block on top of the fixed part: a replyLength of 4 gives 20
            // bytes. Other handling gets the fixed part alone.
            const std::size_t length = descriptor->replyLength + (descriptor->handling == Handling::BlockRead ? kBlockLength : 0);
            AddReply(seed, Reply(descriptor->kind, descriptor->code, Bytes(length, 0x30)));
            break;
        }
        }
        seeds.emplace_back("command_" + std::to_string(number), seed);
    }
    return seeds;
}

bool Write(const fs::path& directory, const std::vector<std::pair<std::string, Bytes>>& seeds) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    bool ok = !ec;
    // Save stands before ok, so a failure does not stop the remaining seeds from being written.
    for (const auto& [name, bytes] : seeds) ok = Save(directory, name, bytes) && ok;
    return ok;
}

}  // namespace

// The assembly's records: each report of a receive seed once (repeat byte 0), and a response
// that runs past the assembly limit and on past the end of the assembly buffer (2,177 middle
// reports) in 36 records.
std::vector<std::pair<std::string, Bytes>> AssemblyRecords() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const auto& [name, sequence] : ReportSequences()) {
        // The first byte of the receive seed, its report count, is carried over unchanged.
        Bytes seed{sequence.front()};
        // Starts behind the count byte and moves one report at a time, so each record is a repeat
        // byte and 64 bytes of report.
        for (std::size_t at = 1; at < sequence.size(); at += 64) {
            seed.push_back(0);
            seed.insert(seed.end(), sequence.begin() + static_cast<std::ptrdiff_t>(at),
                        sequence.begin() + static_cast<std::ptrdiff_t>(std::min(at + 64, sequence.size())));
        }
        seeds.emplace_back(name, seed);
    }
    // 65535 is the largest payload a 16-bit length can state.
    const auto longest = virt::ResponseReports(Reply(MessageKind::Read, 0x0802, Bytes(65535, 0x22)));
    // The first 0 is the count byte and the second is the repeat byte of the first report, which
    // is appended next.
    Bytes beyond{0, 0};
    Append(beyond, {longest.front()});
    // One first report, these 34 records and one last report make up the 36. Every record repeats
    // the same middle report, which keeps the seed small.
    for (int record = 0; record < 34; ++record) {
        beyond.push_back(63);
        Append(beyond, {longest[1]});
    }
    beyond.push_back(0);
    Append(beyond, {longest.back()});
    seeds.emplace_back("response_beyond_the_limit", beyond);
    return seeds;
}

// Report descriptors of one vendor collection with 64-byte input and output reports, without
// and with a report ID.
std::vector<std::pair<std::string, Bytes>> ReportDescriptors() {
    const Bytes start = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
    const Bytes fields = {0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40,
                          0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};
    Bytes plain = start;
    plain.insert(plain.end(), fields.begin(), fields.end());
    Bytes numbered = start;
    // These two bytes, placed between the shared start and the shared fields, are the only
    // difference between the two descriptors.
    numbered.insert(numbered.end(), {0x85, 0x01});
    numbered.insert(numbered.end(), fields.begin(), fields.end());
    return {{"unnumbered", plain}, {"numbered", numbered}};
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const auto packages = Packages();
    // The same packages seed two targets. Each later line calls Write before testing ok, so one
    // directory that fails does not keep the others from being filled.
    bool ok = Write(root / "package", packages);
    ok = Write(root / "package_file", packages) && ok;
    ok = Write(root / "receive", ReportSequences()) && ok;
    ok = Write(root / "replies", CommandReplies()) && ok;
    ok = Write(root / "assembly", AssemblyRecords()) && ok;
    ok = Write(root / "report_descriptor", ReportDescriptors()) && ok;
    if (!ok) std::fprintf(stderr, "cannot write the seeds under %s\n", argv[1]);
    // Exit code 1 means that some seed or directory could not be written; 2 is kept for wrong
    // usage.
    return ok ? 0 : 1;
}

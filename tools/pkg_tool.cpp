/*
 * Implements a command-line tool that writes generated firmware images and reports what an
 * existing file contains. RunPackageTool looks up the first word in a command table, has Parse
 * split the rest into positionals and options, and calls the matching handler. The handlers check
 * their own arguments, take bytes from the image maker or from ReadFile, and write results to
 * `out` and complaints to `err`. Bad arguments give kToolUsage, while file errors and unrecognised
 * content give kToolFailed. The writing commands check all the values they use before they touch
 * the output file.
 */
#include "pkg_tool.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>

#include "image_maker.h"
#include "package/firm_file.h"
#include "package/package_check.h"
#include "package/package_listing.h"

namespace corvale::maker {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: corvale-pkg COMMAND ...\n"
    "  default OUTPUT          write the package a build embeds\n"
    "  image OUTPUT --kind tipa|uamc|fwup|fqi|agpf2|agpf3 --size N [--version TEXT]\n"
    "        [--flag N] [--format N] [--key 16HEX] [--seed N] [--defect none|check|body]\n"
    "  module OUTPUT --number N --payload N [--seed N]\n"
    "  inspect FILE            list each image of a package (or a module image)\n";

// Pairs a word accepted by --kind with its ImageKind. The match is exact and case-sensitive.
struct KindName {
    std::string_view name;
    ImageKind kind;
};
// The array extent must equal the number of entries. A spare slot would be zero-initialised with
// an empty name, which an empty --kind value would then match.
constexpr std::array<KindName, 6> kKindNames = {{
    {"tipa", kImageTipa}, {"uamc", kImageUamc}, {"fwup", kImageFwup},
    {"fqi", kImageFqi}, {"agpf2", kImageAgpf2}, {"agpf3", kImageAgpf3},
}};

struct DefectName {
    std::string_view name;
    Defect defect;
};
constexpr std::array<DefectName, 3> kDefectNames = {{
    {"none", Defect::kNone}, {"check", Defect::kWrongCheckValue}, {"body", Defect::kCorruptBody},
}};

// Positional arguments and "--name value" options.
struct Arguments {
    // In the order given, without the command word itself.
    std::vector<std::string> positional;
    // Keyed by the name without its leading "--". The transparent std::less<> lets NumberOption
    // search with a string_view without building a string.
    std::map<std::string, std::string, std::less<>> options;
};

// Starts at index 1 because args[0] is the command. Names are not checked against any list here.
std::optional<Arguments> Parse(const std::vector<std::string>& args, std::ostream& err) {
    Arguments parsed;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) == 0) {
            if (i + 1 >= args.size()) {
                err << "corvale-pkg: option " << args[i] << " needs a value\n";
                return std::nullopt;
            }
            // The next word is taken as the value even if it starts with "--": "--seed --size
            // 4096" stores "--size" under seed and leaves 4096 as a positional. When an option is
            // repeated, the last value wins.
            parsed.options[args[i].substr(2)] = args[i + 1];
            ++i;
        } else {
            parsed.positional.push_back(args[i]);
        }
    }
    return parsed;
}

// Accepts decimal, or hexadecimal after 0x: "0x1F" gives 31, while "010" is decimal 10. Signs and
// spaces are refused because from_chars does not accept them for unsigned values.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    int base = 10;
    // A bare "0x" is too short to lose its prefix, so it is read as decimal, stops at the x and is
    // rejected below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars succeeds on a valid beginning, so the end pointer must also reach the end of the
    // text; otherwise "12k" would pass as 12. Values beyond 64 bits arrive here as an error code.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Reads option `name` as a number no larger than `limit` into `out`; false with a message
// when it is malformed.
bool NumberOption(const Arguments& a, std::string_view name, std::uint64_t limit,
                  std::uint64_t& out, std::ostream& err) {
    const auto it = a.options.find(name);
    // An absent option counts as success and leaves `out` untouched, so callers load it with the
    // default beforehand.
    if (it == a.options.end()) return true;
    const auto value = ParseNumber(it->second);
    if (!value || *value > limit) {
        err << "corvale-pkg: --" << name << " wants a number up to " << limit << ", not \""
            << it->second << "\"\n";
        return false;
    }
    out = *value;
    return true;
}

// Reads two hex digits per byte in written order, so a key starting "5A13" begins with 0x5A, 0x13.
// There is no room for a 0x prefix or separators.
std::optional<std::array<std::uint8_t, 8>> ParseKey(std::string_view hex) {
    if (hex.size() != 16) return std::nullopt;
    std::array<std::uint8_t, 8> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, key[i], 16);
        // Both digits must be consumed: "5G" parses as 5 but stops one character early.
        if (ec != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
    }
    return key;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::ostream& err) {
    {
        // The inner scope destroys the stream before the removal below, because some platforms
        // refuse to delete a file that is still open.
        std::ofstream file(fs::path(path), std::ios::binary | std::ios::trunc);
        if (file) {
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            // Closing flushes the buffer, so a full disk may only show up here; the stream is
            // tested after the close for that reason.
            file.close();
            if (file) return true;
        }
    }
    std::error_code ignored;
    // Keeps a partly written image from being left behind. The removal error is ignored so that
    // the write failure is what gets reported.
    fs::remove(fs::path(path), ignored);
    err << "corvale-pkg: cannot write " << path << "\n";
    return false;
}

// The whole file, or nothing with a message saying why.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path, std::ostream& err) {
    std::error_code ec;
    // The error_code form reports failure without throwing. It follows symbolic links, so a link
    // to a regular file is accepted.
    const auto status = fs::status(fs::path(path), ec);
    if (ec || !fs::exists(status)) {
        err << "corvale-pkg: " << path << ": no such file\n";
        return std::nullopt;
    }
    if (fs::is_directory(status)) {
        err << "corvale-pkg: " << path << ": is a directory\n";
        return std::nullopt;
    }
    // Pipes and devices have no dependable length, and the read below sizes its buffer from the
    // length.
    if (!fs::is_regular_file(status)) {
        err << "corvale-pkg: " << path << ": not a regular file\n";
        return std::nullopt;
    }
    // Opening at the end makes tellg return the file length; the seekg below goes back to the
    // start for reading.
    std::ifstream file(fs::path(path), std::ios::binary | std::ios::ate);
    if (!file) {
        err << "corvale-pkg: " << path << ": cannot be read\n";
        return std::nullopt;
    }
    const std::streamoff length = file.tellg();
    // tellg returns -1 on failure, which must be caught before the length is converted to an
    // unsigned size.
    if (length < 0) {
        err << "corvale-pkg: " << path << ": cannot be read\n";
        return std::nullopt;
    }
    if (length == 0) {
        err << "corvale-pkg: " << path << ": file is empty\n";
        return std::nullopt;
    }
    // Inspect passes the length on as 32 bits, so anything above 4294967295 bytes would be cut
    // short there.
    if (static_cast<std::uint64_t>(length) > std::numeric_limits<std::uint32_t>::max()) {
        err << "corvale-pkg: " << path << ": too large for a firmware package\n";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), length);
    // Detects a file that shrank after it was measured, as well as a read error; a partly filled
    // buffer is never returned.
    if (file.gcount() != length) {
        err << "corvale-pkg: " << path << ": cannot be read\n";
        return std::nullopt;
    }
    return bytes;
}

// Tries the file as a package first and as a single module image second. Only when neither is
// recognised does it fail.
int Inspect(const Arguments& a, std::ostream& out, std::ostream& err) {
    if (a.positional.size() != 1) {
        err << kUsage;
        return kToolUsage;
    }
    const std::string& path = a.positional[0];
    auto bytes = ReadFile(path, err);
    if (!bytes) return kToolFailed;
    const auto length = static_cast<std::uint32_t>(bytes->size());

    // The check works on the bytes in place; the module test below reads them restored.
    const PackageCheck check = CheckPackage(bytes->data(), length);
    if (!check.images.empty()) {
        out << path << ": package of " << length << " bytes\n" << ListPackage(check);
        return kToolOk;
    }

    CFirmFile module;
    if (module.CheckModuleImage(bytes->data(), length) == kCheckAccepted) {
        std::uint32_t payload = 0;
        // Called here for the payload length it stores through the pointer.
        module.GetData(&payload);
        out << path << ": module image, number " << module.GetModuleNumber() << ", payload "
            << payload << " bytes\n";
        return kToolOk;
    }
    err << "corvale-pkg: " << path << ": no firmware image recognised\n";
    return kToolFailed;
}

int Default(const Arguments& a, std::ostream& out, std::ostream& err) {
    // The default package has fixed contents, so any option is a usage error instead of being
    // silently ignored.
    if (a.positional.size() != 1 || !a.options.empty()) {
        err << kUsage;
        return kToolUsage;
    }
    const auto package = MakeDefaultPackage();
    if (!WriteFile(a.positional[0], package, err)) return kToolFailed;
    out << "wrote " << a.positional[0] << " (" << package.size() << " bytes)\n";
    return kToolOk;
}

// Starts from the ImageSpec defaults and overrides them with the options given. The kind is
// settled first because the default version text depends on it, and the finished spec is validated
// as a whole at the end.
int Image(const Arguments& a, std::ostream& out, std::ostream& err) {
    if (a.positional.size() != 1) {
        err << kUsage;
        return kToolUsage;
    }
    ImageSpec spec;
    const auto kind = a.options.find("kind");
    const auto size = a.options.find("size");
    if (kind == a.options.end() || size == a.options.end()) {
        err << "corvale-pkg: image needs --kind and --size\n";
        return kToolUsage;
    }
    const auto* named = std::find_if(kKindNames.begin(), kKindNames.end(),
                                     [&](const KindName& k) { return k.name == kind->second; });
    if (named == kKindNames.end()) {
        err << "corvale-pkg: unknown kind \"" << kind->second << "\"\n";
        return kToolUsage;
    }
    spec.kind = named->kind;
    // The ImageSpec default "3.14" is not the two digits these kinds require. This has to precede
    // the --version handling, which may replace it.
    if (spec.kind == kImageAgpf2 || spec.kind == kImageAgpf3) spec.versionText = "12";

    // One 64-bit variable serves each numeric option in turn. It is reloaded with the spec's
    // current value before an optional one, so an absent option writes the default back.
    std::uint64_t value = 0;
    if (!NumberOption(a, "size", std::numeric_limits<std::uint32_t>::max(), value, err))
        return kToolUsage;
    // The limit passed to NumberOption matches the field's width, so this cast and the ones below
    // lose nothing.
    spec.size = static_cast<std::uint32_t>(value);
    value = spec.bodyCheckFlag;
    if (!NumberOption(a, "flag", 0xFFFF, value, err)) return kToolUsage;
    spec.bodyCheckFlag = static_cast<std::uint16_t>(value);
    value = spec.scrambleFormat;
    if (!NumberOption(a, "format", std::numeric_limits<std::uint32_t>::max(), value, err))
        return kToolUsage;
    spec.scrambleFormat = static_cast<std::uint32_t>(value);
    value = spec.seed;
    if (!NumberOption(a, "seed", std::numeric_limits<std::uint32_t>::max(), value, err))
        return kToolUsage;
    spec.seed = static_cast<std::uint32_t>(value);

    if (const auto it = a.options.find("version"); it != a.options.end()) spec.versionText = it->second;
    if (const auto it = a.options.find("key"); it != a.options.end()) {
        const auto key = ParseKey(it->second);
        if (!key) {
            err << "corvale-pkg: --key wants 16 hex digits\n";
            return kToolUsage;
        }
        spec.key = *key;
    }
    if (const auto it = a.options.find("defect"); it != a.options.end()) {
        const auto* d = std::find_if(kDefectNames.begin(), kDefectNames.end(),
                                     [&](const DefectName& n) { return n.name == it->second; });
        if (d == kDefectNames.end()) {
            err << "corvale-pkg: unknown defect \"" << it->second << "\"\n";
            return kToolUsage;
        }
        spec.defect = d->defect;
    }
    // Must come before writing: MakeImage answers an invalid spec with an empty vector, which
    // would be saved as an empty file and reported as a success.
    if (const auto problem = ValidateSpec(spec); !problem.empty()) {
        err << "corvale-pkg: " << problem << "\n";
        return kToolUsage;
    }
    if (!WriteFile(a.positional[0], MakeImage(spec), err)) return kToolFailed;
    out << "wrote " << a.positional[0] << " (" << spec.size << " bytes)\n";
    return kToolOk;
}

int Module(const Arguments& a, std::ostream& out, std::ostream& err) {
    if (a.positional.size() != 1 || !a.options.count("number") || !a.options.count("payload")) {
        err << kUsage;
        return kToolUsage;
    }
    std::uint64_t number = 0;
    std::uint64_t payload = 0;
    std::uint64_t seed = 1;
    // Leaves room for the module header, so the finished file still fits the 32-bit length limit
    // that ReadFile enforces.
    const std::uint64_t maxPayload = std::numeric_limits<std::uint32_t>::max() - module_layout::kPayload;
    // Evaluation stops at the first bad value, so only one message is printed.
    if (!NumberOption(a, "number", std::numeric_limits<std::uint32_t>::max(), number, err) ||
        !NumberOption(a, "payload", maxPayload, payload, err) ||
        !NumberOption(a, "seed", std::numeric_limits<std::uint32_t>::max(), seed, err))
        return kToolUsage;
    const auto image = MakeModuleImage(static_cast<std::uint32_t>(number),
                                       static_cast<std::uint32_t>(payload),
                                       static_cast<std::uint32_t>(seed));
    if (!WriteFile(a.positional[0], image, err)) return kToolFailed;
    out << "wrote " << a.positional[0] << " (" << image.size() << " bytes)\n";
    return kToolOk;
}

// Binds a command word to its handler; the handler's return value becomes the tool's result.
struct Command {
    std::string_view name;
    int (*run)(const Arguments&, std::ostream&, std::ostream&);
};
// The handlers share one signature, so adding a command takes an entry here, a larger extent and a
// line in kUsage.
constexpr std::array<Command, 4> kCommands = {{
    {"default", Default}, {"image", Image}, {"module", Module}, {"inspect", Inspect},
}};

}  // namespace

int RunPackageTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kUsage;
        return kToolUsage;
    }
    for (const auto& command : kCommands) {
        if (command.name != args[0]) continue;
        // Parsing waits until the command is known, so a mistyped command is reported as such even
        // when its options are malformed too.
        const auto parsed = Parse(args, err);
        if (!parsed) return kToolUsage;
        return command.run(*parsed, out, err);
    }
    err << "corvale-pkg: unknown command \"" << args[0] << "\"\n" << kUsage;
    return kToolUsage;
}

}  // namespace corvale::maker

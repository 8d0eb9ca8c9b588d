// Loading the voice-activity model: the digest check, the header and tensor
// checks on hand-made files, and half-float widening.
#include "capture/silero_model.h"
#include "capture/shipped_model.h"
#include "capture/silero_file.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using capture::silero::load_model;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

using capture_testing::kShippedModel;

// Hashes the bytes as held in memory, so a test can give a changed file its own digest. A failed
// hash is not reported here: it comes back as an empty string.
std::string sha256_of(const std::string& bytes) {
    auto digest =
        core::sha256_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return digest ? *digest : std::string();
}

// Appends the value low byte first whatever the host's byte order: 512 (0x200) goes out as 00 02
// 00 00.
void put32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>(v >> shift));
}

// One tensor record as written, with overrides for what the record says of itself.
struct Record {
    Record(std::string n, std::vector<std::uint32_t> d, std::uint32_t t = 0)
        : name(std::move(n)), dims(std::move(d)), type(t) {}

    // Name, dims and type are written as they stand. Unless overridden, the rank and name length
    // are counted from them, so a plain edit of the name or dims keeps the record consistent with
    // itself.
    std::string name;
    std::vector<std::uint32_t> dims;
    std::uint32_t type;  // 0 f32, 1 f16
    // Replaces only the rank number in the record; the dims written after it stay as many as they
    // were, so the two can disagree.
    std::optional<std::uint32_t> rank;
    std::optional<std::uint32_t> name_length;
    // An empty string set here is not the same as no value: it writes no data at all, while no
    // value makes bytes() fill in zeros.
    std::optional<std::string> data;  // default: zeros for the dims
};

// Header values after the model type, in file order.
enum HeaderField {
    kWindowAt = 3,
    kContextAt = 4,
    kLayerCountAt = 5,
    // Four layers of three values each (channels in, channels out, kernel width) fill 6 to 17,
    // which puts the decoder at 18. Within them, kEncoderAt + 5 is the kernel width of the second
    // layer.
    kEncoderAt = 6,
    kDecoderAt = 18
};

// A model file laid out by hand: by default a complete, well-formed file with
// zero weights, in the layout and element types of the shipped one.
struct ModelFile {
    std::uint32_t magic = 0x67676D6C;
    std::string type = "silero-16k";
    // Overrides the length written before the type, while the type's own bytes stay as they are.
    std::optional<std::uint32_t> type_length;
    std::vector<std::uint32_t> header = {6, 2,  0,  512, 64, 4,   129, 128, 3,   128, 64,
                                         3, 64, 64, 3,   64, 128, 3,   128, 128, 128, 1};
    std::vector<Record> records;
    std::string trailing;               // bytes after the last record
    std::optional<std::size_t> cut_to;  // keep only this many bytes

    // Builds the records to agree with the header above: a case that changes the shape in one
    // place only makes the file contradict what the loader expects. The order matters to the cases
    // that pick records[0], records[3] or the last one.
    ModelFile() {
        // Neighbouring entries are one layer's channels in and out: layer 1 takes 128 to 64, so
        // its weight is {3, 128, 64} and its bias {64}, as the second triple of the header has it.
        const std::uint32_t channels[] = {129, 128, 64, 64, 128};
        for (std::uint32_t i = 0; i < 4; ++i) {
            std::string prefix = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
            records.push_back({prefix + "weight", {3, channels[i], channels[i + 1]}, 1});
            records.push_back({prefix + "bias", {channels[i + 1]}});
        }
        for (const char* name : {"weight_ih", "weight_hh"})
            records.push_back({std::string("_model.decoder.rnn.") + name, {128, 512}});
        for (const char* name : {"bias_ih", "bias_hh"})
            records.push_back({std::string("_model.decoder.rnn.") + name, {512}});
        records.push_back({"_model.decoder.decoder.2.weight", {128}, 1});
        // No dims means a scalar: the product over an empty list stays 1, so bytes() still writes
        // one four-byte element.
        records.push_back({"_model.decoder.decoder.2.bias", {}});
        records.push_back({"_model.stft.forward_basis_buffer", {256, 1, 258}, 1});
    }

    // Finds the first record of that name for a case to edit in place. The reference points into
    // the vector, so adding or removing records may leave it dangling.
    Record& record(const std::string& name) {
        for (Record& r : records)
            if (r.name == name)
                return r;
        // A mistyped name stops the test here; otherwise the case would go on with a file that was
        // never edited.
        throw std::logic_error("no record " + name);
    }

    // Lays the file out from the fields as they are at the call, so edits can be made in any order
    // before it. The overrides change only the numbers written, never the bytes that follow them,
    // which is how a file comes to claim more than it holds.
    std::string bytes() const {
        std::string out;
        put32(out, magic);
        put32(out, type_length.value_or(static_cast<std::uint32_t>(type.size())));
        out += type;
        for (std::uint32_t v : header)
            put32(out, v);
        for (const Record& r : records) {
            put32(out, r.rank.value_or(static_cast<std::uint32_t>(r.dims.size())));
            put32(out, r.name_length.value_or(static_cast<std::uint32_t>(r.name.size())));
            put32(out, r.type);
            for (std::uint32_t d : r.dims)
                put32(out, d);
            out += r.name;
            if (r.data) {
                out += *r.data;
            } else {
                std::size_t count = 1;
                for (std::uint32_t d : r.dims)
                    count *= d;
                // Type 1 takes two bytes an element and any other type four, so a record with an
                // unsupported type still has data after it. The basis buffer is 256 x 1 x 258 =
                // 66048 halves, or 132096 bytes.
                out.append(count * (r.type == 1 ? 2 : 4), '\0');
            }
        }
        out += trailing;
        // The cut comes last and so counts the trailing bytes too; a length past the end keeps the
        // whole file.
        return cut_to ? out.substr(0, *cut_to) : out;
    }
};

constexpr std::uint32_t kMax = 0xFFFFFFFF;

// A record at the end of the file whose data is not there.
Record dataless(std::vector<std::uint32_t> dims, std::uint32_t type) {
    Record r("_model.huge", std::move(dims), type);
    // Set, though empty, so that bytes() does not multiply the dims out and try to allocate that
    // many zeros.
    r.data = "";
    return r;
}

TEST(SileroModel, LoadsTheShippedModel) {
    auto model = load_model(kShippedModel, capture::silero::kModelSha256);
    // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
    // model that loaded.
    ASSERT_TRUE(model) << model.error().chain();
    EXPECT_EQ(model->stft_basis.size(), 258u * 256u);
    // Channels in, channels out and stride of each layer. The header's encoder triples hold no
    // stride, so these strides are checked nowhere else in this test file.
    const std::size_t shapes[4][3] = {{129, 128, 1}, {128, 64, 2}, {64, 64, 2}, {64, 128, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& layer = model->encoder[i];
        EXPECT_EQ(layer.in_channels, shapes[i][0]) << i;
        EXPECT_EQ(layer.out_channels, shapes[i][1]) << i;
        EXPECT_EQ(layer.stride, shapes[i][2]) << i;
        // Three is the kernel width: the first layer holds 3 x 129 x 128 = 49536 weights.
        EXPECT_EQ(layer.weights.size(), 3 * layer.in_channels * layer.out_channels) << i;
        EXPECT_EQ(layer.bias.size(), layer.out_channels) << i;
    }
    for (const auto* v : {&model->weight_ih, &model->weight_hh})
        EXPECT_EQ(v->size(), 512u * 128u);
    EXPECT_EQ(model->bias_hh.size(), 512u);
    EXPECT_EQ(model->output_weights.size(), 128u);
    // The shipped bias is not zero, so a zero here would mean that it was not taken from the file.
    EXPECT_NE(model->output_bias, 0.0f);

    // The expected digest is compared without regard to case.
    std::string upper(capture::silero::kModelSha256);
    // The cast to unsigned char is needed because toupper is undefined for a negative char.
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(load_model(kShippedModel, upper));
}

TEST(SileroModel, RefusesAnyFileThatIsNotTheAuditedOne) {
    const std::string shipped = read_file(kShippedModel);
    // The flipped copies prove something only if the unchanged file has the expected digest, so
    // the test stops here when it does not.
    ASSERT_EQ(sha256_of(shipped), capture::silero::kModelSha256);
    TempDir dir;
    // A flipped byte in the magic, in a weight, and the last byte: the digest
    // refuses each before any parsing.
    for (std::size_t at : {std::size_t{0}, shipped.size() / 2, shipped.size() - 1}) {
        std::string changed = shipped;
        // Flipping the lowest bit always gives a different byte and leaves the file's size as it
        // was, so only the content can give the change away.
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        const fs::path path = dir / "model.bin";
        write_file(path, changed);
        auto model = load_model(path, capture::silero::kModelSha256);
        ASSERT_FALSE(model) << at;
        // The message carries the digest of the file that was found. For the flipped magic it also
        // shows the order of the checks, as parsing first would have reported a file that is not
        // ggml.
        EXPECT_EQ(model.error().message(), "VAD model: " + path.string() +
                                               " is not the audited file (SHA-256 " +
                                               sha256_of(changed) + ")")
            << at;
    }
}

TEST(SileroModel, ReportsAFileThatCannotBeRead) {
    TempDir dir;
    const fs::path path = dir / "missing.bin";
    auto model = load_model(path, capture::silero::kModelSha256);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().message(), "read " + path.string());
    // The message names only the path; the depth shows that the cause beneath it was kept.
    EXPECT_EQ(model.error().depth(), 2u);
}

// Each file is checked with its own digest, so the format checks are reached.
TEST(SileroModel, RefusesMalformedHeadersAndRecords) {
    struct Case {
        const char* name;
        std::function<void(ModelFile&)> edit;
        std::optional<std::string> error;  // none: the file loads
    };
    // Each edit is applied to a fresh well-formed file, and the first case shows that such a file
    // loads, so a refusal comes from the edit alone. The cut at 30 leaves 18 bytes of magic,
    // length and type, then three header values. The cut 1000 bytes from the end falls in the data
    // of the basis buffer, the last record. The six trailing bytes are a whole rank and half a
    // name length.
    const Case cases[] = {
        {"well-formed", [](ModelFile&) {}, std::nullopt},
        {"wrong magic", [](ModelFile& f) { f.magic = 0x46554747; }, "VAD model: not a ggml file"},
        {"an 8 kHz model", [](ModelFile& f) { f.type = "silero-8k"; },
         "VAD model: not a 16 kHz Silero model"},
        {"a model type longer than the file", [](ModelFile& f) { f.type_length = kMax; },
         "VAD model: truncated file"},
        {"window size", [](ModelFile& f) { f.header[kWindowAt] = 256; },
         "VAD model: unexpected window size"},
        {"context size", [](ModelFile& f) { f.header[kContextAt] = 32; },
         "VAD model: unexpected context size"},
        {"layer count", [](ModelFile& f) { f.header[kLayerCountAt] = 3; },
         "VAD model: expected 4 encoder layers, found 3"},
        {"encoder shape", [](ModelFile& f) { f.header[kEncoderAt + 5] = 5; },
         "VAD model: unexpected encoder shape [(129, 128, 3), (128, 64, 5), (64, 64, 3), (64, 128, "
         "3)]"},
        {"decoder shape", [](ModelFile& f) { f.header[kDecoderAt + 3] = 2; },
         "VAD model: unexpected decoder shape"},
        {"cut inside the header", [](ModelFile& f) { f.cut_to = 30; }, "VAD model: truncated file"},
        {"rank 5", [](ModelFile& f) { f.records[0].rank = 5; }, "VAD model: bad tensor rank"},
        {"element type 8",
         [](ModelFile& f) { f.record("_model.encoder.0.reparam_conv.weight").type = 8; },
         "VAD model: tensor _model.encoder.0.reparam_conv.weight has unsupported type 8"},
        {"a name that is not UTF-8", [](ModelFile& f) { f.records[3].name = "bad\xff\xfe"; },
         "VAD model: tensor name"},
        {"a name longer than the file", [](ModelFile& f) { f.records.back().name_length = kMax; },
         "VAD model: truncated file"},
        {"cut in the middle of a tensor", [](ModelFile& f) { f.cut_to = f.bytes().size() - 1000; },
         "VAD model: truncated file"},
        {"cut in the middle of a record header",
         [](ModelFile& f) { f.trailing = std::string("\0\0\0\0\x05\0", 6); },
         "VAD model: truncated file"},
        {"element count overflows",
         [](ModelFile& f) {
             // The product of the dims alone passes 64 bits here, before any element size comes
             // in.
             f.records.push_back(dataless({kMax, kMax, kMax, kMax}, 0));
         },
         "VAD model: offset overflow"},
        {"byte count overflows",  // (2^32 - 1)^2 elements fit, x 4 bytes do not
         [](ModelFile& f) {
             f.records.push_back(dataless({kMax, kMax}, 0));
         },
         "VAD model: offset overflow"},
        {"end offset overflows",  // 2^63 - 1 halves: 2^64 - 2 bytes, past the end of memory
         [](ModelFile& f) {
             f.records.push_back(dataless({454279, 31252369, 649657}, 1));
         },
         "VAD model: offset overflow"},
        {"a size that fits but is past the end",
         [](ModelFile& f) {
             // 2^30 x 16 elements of four bytes are 2^36 bytes: no sum overflows, so it is the
             // comparison with the file's size that has to refuse it.
             f.records.push_back(dataless({0x40000000, 16}, 0));
         },
         "VAD model: truncated file"},
        {"a missing tensor",
         [](ModelFile& f) {
             std::erase_if(f.records,
                           [](const Record& r) { return r.name == "_model.decoder.rnn.bias_hh"; });
         },
         "VAD model: missing _model.decoder.rnn.bias_hh"},
        {"output bias of rank 1",
         [](ModelFile& f) { f.record("_model.decoder.decoder.2.bias").dims = {1}; },
         "VAD model: _model.decoder.decoder.2.bias has shape [1], expected []"},
        {"encoder weights transposed",
         [](ModelFile& f) {
             f.record("_model.encoder.0.reparam_conv.weight").dims = {3, 128, 129};
         },
         "VAD model: _model.encoder.0.reparam_conv.weight has shape [3, 128, 129], expected [3, "
         "129, "
         "128]"},
        {"a later record of the same name replaces the earlier",
         [](ModelFile& f) {
             f.records.push_back({"_model.decoder.rnn.bias_ih", {511}});
         },
         "VAD model: _model.decoder.rnn.bias_ih has shape [511], expected [512]"},
        {"a later good record replaces a bad one",
         [](ModelFile& f) {
             // The short record comes first and the constructor's good one later. The file loads
             // only if shapes are checked on the record that won, not on each one as it is read.
             f.records.insert(f.records.begin(), Record("_model.decoder.rnn.bias_ih", {511}));
         },
         std::nullopt},
        {"an unknown tensor is ignored",
         [](ModelFile& f) {
             // The record carries its 28 bytes of data (14 halves), so it is well formed and only
             // its name is unknown.
             f.records.push_back({"_model.extra", {7, 2}, 1});
         },
         std::nullopt},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ModelFile file;
        c.edit(file);
        const std::string bytes = file.bytes();
        const fs::path path = dir / "model.bin";
        write_file(path, bytes);
        auto model = load_model(path, sha256_of(bytes));
        if (!c.error) {
            EXPECT_TRUE(model) << c.name << ": " << model.error().chain();
            // A case that should load ends here, since there is no error to read below.
            continue;
        }
        ASSERT_FALSE(model) << c.name;
        // Only the outermost message is compared; the chain is printed on failure to show the
        // causes under it.
        EXPECT_EQ(model.error().message(), *c.error) << c.name << ": " << model.error().chain();
    }
}

TEST(SileroFile, WidensHalfFloatsExactly) {
    struct Case {
        std::uint16_t half;
        float value;
    };
    // A half has 5 exponent bits with a bias of 15 and 10 fraction bits. 0x3555 has exponent 13
    // and fraction 0x155, so it is (1 + 341/1024) x 2^-2, written 0x1.554p-2. 0x83FF has exponent
    // 0, so it is -1023 x 2^-24, which a float holds as a normal number.
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0x0000, 0.0f},          {0x3C00, 1.0f},     {0xC000, -2.0f},
        {0x3555, 0x1.554p-2f},   {0x7BFF, 65504.0f},  // largest finite
        {0x0400, 0x1p-14f},                           // smallest normal
        {0x0001, 0x1p-24f},                           // smallest subnormal
        {0x83FF, -0x1.ff8p-15f},                      // largest subnormal, negative
        {0x7C00, inf},           {0xFC00, -inf},
    };
    for (const Case& c : cases) {
        // The decoder reads the low byte first: 1.0, 0x3C00, is passed as 00 3C.
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(c.half),
                                      static_cast<std::uint8_t>(c.half >> 8)};
        const std::vector<float> values = capture::silero::decode_f16_tensor(bytes);
        ASSERT_EQ(values.size(), 1u);
        // Exact equality is right here, as a float can hold the value of every finite half and
        // both infinities.
        EXPECT_EQ(values[0], c.value) << std::hex << c.half;
    }
    // Negative zero keeps its sign; a NaN stays a NaN with its payload.
    const std::uint8_t specials[] = {0x00, 0x80, 0x01, 0x7E};
    const std::vector<float> values = capture::silero::decode_f16_tensor(specials);
    ASSERT_EQ(values.size(), 2u);
    // Negative zero compares equal to zero, so the sign has to be asked for separately.
    EXPECT_TRUE(std::signbit(values[0]) && values[0] == 0.0f);
    EXPECT_TRUE(std::isnan(values[1]));
    // A NaN is unequal even to itself, so the bits are compared. The half 0x7E01 has fraction
    // 0x201; moved up 13 bits it is 0x402000, and with the float's exponent bits 0x7F800000 that
    // makes 0x7FC02000.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values[1]), 0x7FC02000u);
}

}  // namespace

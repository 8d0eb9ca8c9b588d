// Reading requests: HTTP heads and bodies, multipart forms, the transcription
// form's fields and the load body.
#include "http_request.h"
#include "kesto_client.h"
#include "load_options.h"
#include "multipart.h"
#include "request_error.h"
#include "transcribe_options.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>

namespace kesto {
namespace {

// The status of the RequestError `action` throws; 0 when it throws none.
int refusal(const std::function<void()>& action) {
    // Other exception types pass through and fail the calling test, so a crash of another kind
    // cannot pass for a refusal.
    try {
        action();
    } catch (const RequestError& error) {
        return error.status();
    }
    return 0;
}

TEST(KestoRequestParsing, RequestHeads) {
    // The head is passed without its closing blank line. The query is dropped from the path,
    // header names match in either case, and blanks and tabs around a value are trimmed while
    // those inside it stay.
    HttpRequest request = parse_request_head(
        "POST /v1/models/load?x=1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\nX-Thing:  spaced value \t\r\n"
        "content-TYPE: a/b");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/models/load");
    EXPECT_EQ(request.header("x-thing"), "spaced value");
    EXPECT_EQ(request.header("content-type"), "a/b");
    EXPECT_FALSE(request.header("origin"));

    // In order: a fourth word, a doubled space, a target without a leading slash, a method with a
    // character no token may hold, a header without a colon, a folded line and an empty header
    // name.
    for (const char* head : {"GET /a HTTP/1.1 extra", "GET  /a HTTP/1.1", "GET a HTTP/1.1",
                             "G(T /a HTTP/1.1", "GET /a HTTP/1.1\r\nNo colon here",
                             "GET /a HTTP/1.1\r\n folded: line", "GET /a HTTP/1.1\r\n: empty"}) {
        EXPECT_EQ(refusal([&] { parse_request_head(head); }), 400) << head;
    }
    // The line is well formed, so the version alone is refused, with a status of its own instead
    // of 400.
    EXPECT_EQ(refusal([] { parse_request_head("GET /a HTTP/2.0"); }), 505);
}

// Sends `raw` through a socket pair and reads it back as a request.
HttpRequest read_from(const std::string& raw, std::size_t max_body = 1 << 20) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The text is sent in full before reading starts on this same thread, so it has to fit the
    // socket's buffer. Shutting down the sending side then gives a request that is cut short an
    // end of stream, where the reader would otherwise wait for more bytes.
    kesto_test::send_text(pair[1], raw);
    ::shutdown(pair[1], SHUT_WR);
    // A destructor closes both ends because read_request leaves by exception in the refusal cases.
    struct Closer {
        int a, b;
        ~Closer() {
            ::close(a);
            ::close(b);
        }
    } closer{pair[0], pair[1]};
    // The first limit is for the head, 64 KiB, and the second for the body.
    return read_request(pair[0], {64 * 1024, max_body});
}

TEST(KestoRequestParsing, RequestBodies) {
    EXPECT_EQ(read_from("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello").body, "hello");
    // Bare line feeds end lines as well as CRLF does.
    EXPECT_EQ(read_from("POST / HTTP/1.1\nContent-Length: 2\n\nhi").body, "hi");
    // The chunk extension after the semicolon and the trailer after the last chunk are read past;
    // the body is "abc" and "d" joined.
    EXPECT_EQ(read_from("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "3;name=v\r\nabc\r\n1\r\nd\r\n0\r\nTrailer: x\r\n\r\n")
                  .body,
              "abcd");
    // With neither a length nor a transfer encoding the body is empty, and the reader does not
    // wait for one.
    EXPECT_EQ(read_from("GET / HTTP/1.1\r\n\r\n").body, "");

    // No body byte is sent, so the 413 has to come from the declared length, 11 against a limit of
    // 10. Reading first would end in ConnectionClosed instead.
    EXPECT_EQ(refusal([] { read_from("POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", 10); }), 413);
    EXPECT_EQ(refusal([] {
                  // Chunk sizes are hexadecimal: "b" is 11, again one over the limit and refused
                  // before its data arrives.
                  read_from("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n", 10);
              }),
              413);
    EXPECT_EQ(refusal([] { read_from("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"); }), 400);
    EXPECT_EQ(refusal([] {
                  // Two lengths that disagree leave the end of the body undecided, so neither is
                  // used.
                  read_from("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab");
              }),
              400);
    EXPECT_EQ(refusal([] { read_from("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"); }),
              501);
    EXPECT_EQ(refusal([] {
                  // The chunk promises two bytes, so a line break must follow "ab"; finding "c"
                  // there is an error.
                  read_from("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n");
              }),
              400);
    // The header line alone is 70000 bytes, over the 65536 allowed for a head.
    EXPECT_EQ(refusal([] { read_from("GET / HTTP/1.1\r\n" + std::string(70000, 'a')); }), 431);
    // A client that leaves mid-request is not answered.
    EXPECT_THROW(read_from("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc"), ConnectionClosed);
    // Here the stream ends inside the request line; above it ended with three of nine body bytes
    // read.
    EXPECT_THROW(read_from("POST / HT"), ConnectionClosed);
}

TEST(KestoRequestParsing, MultipartForms) {
    EXPECT_EQ(form_boundary("multipart/form-data; boundary=abc"), "abc");
    // The type matches in either case, other parameters may come first, and a semicolon inside
    // quotes belongs to the boundary.
    EXPECT_EQ(form_boundary("Multipart/Form-Data;charset=utf-8; boundary=\"a b;c\""), "a b;c");
    // Another content type gives 415, while the right type without a boundary is a malformed
    // request, 400.
    EXPECT_EQ(refusal([] { form_boundary("application/json"); }), 415);
    EXPECT_EQ(refusal([] { form_boundary("multipart/form-data"); }), 400);

    // A preamble, a value holding the boundary text without a line break
    // before it, an empty value, and an epilogue.
    std::string body =
        "preamble\r\n--XY\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\nbytes--XY\r\nmore\r\n--XY\r\n"
        "content-disposition: form-data; name=prompt\r\n\r\n\r\n--XY--\r\nepilogue";
    std::vector<FormPart> parts = parse_form(body, "XY");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, "a.wav");
    // A boundary counts only at the start of a line, so this one stays in the data, and the line
    // break before the real boundary does not.
    EXPECT_EQ(parts[0].data, "bytes--XY\r\nmore");
    EXPECT_EQ(parts[1].name, "prompt");
    EXPECT_EQ(parts[1].data, "");

    // In order: no boundary, a last part never closed, a disposition other than form-data, a part
    // without a name, a part without a disposition, and text stuck to the boundary.
    for (const char* bad :
         {"no boundary at all", "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nopen",
          "--XY\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--XY--",
          "--XY\r\nContent-Disposition: form-data\r\n\r\nv\r\n--XY--",
          "--XY\r\nX-Other: 1\r\n\r\nv\r\n--XY--", "--XYjunk\r\n"}) {
        EXPECT_EQ(refusal([&] { parse_form(bad, "XY"); }), 400) << bad;
    }
}

// Keeps the order and any repeated names, which a map would lose, so that a field sent twice can
// be tested.
std::vector<FormPart> parts_of(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<FormPart> parts;
    for (const auto& [name, value] : fields) {
        parts.push_back({name, "", value});
    }
    return parts;
}

TEST(KestoRequestParsing, TranscriptionFormFields) {
    const std::string wav = kesto_test::wav_pcm16({0.5f, 0.5f});
    // Blanks around the language are trimmed, but the prompt is kept byte for byte.
    TranscribeOptions options = parse_transcribe_form(parts_of({{"file", wav},
                                                                {"stream", "true"},
                                                                {"language", " de "},
                                                                {"prompt", " keep spaces "},
                                                                {"temperature", "0.2"},
                                                                {"max_text_ctx", "1"},
                                                                {"n_threads", "6"},
                                                                {"vad_model", "/m/v.bin"},
                                                                {"stable_timestamps", "true"}}));
    EXPECT_EQ(options.samples.size(), 2u);
    EXPECT_EQ(options.language, "de");
    EXPECT_EQ(options.prompt, " keep spaces ");
    EXPECT_FLOAT_EQ(options.temperature, 0.2f);
    EXPECT_EQ(options.max_text_ctx, 1u);
    EXPECT_EQ(options.n_threads, 6u);
    EXPECT_EQ(options.vad_model, "/m/v.bin");

    // The file alone; "auto" and counts of 0 mean whisper's own choices.
    options = parse_transcribe_form(
        parts_of({{"language", "auto"}, {"max_text_ctx", "0"}, {"n_threads", "0"}, {"file", wav}}));
    EXPECT_EQ(options.language, "");
    EXPECT_FALSE(options.max_text_ctx);
    EXPECT_FALSE(options.n_threads);
    EXPECT_FLOAT_EQ(options.temperature, 0.0f);

    // The first form has no file. 4294967296 is 2^32, which would wrap to 0 in 32 bits and so pass
    // as "whisper's own choice"; it must be refused before it is narrowed.
    for (const auto& fields : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {},
             {{"file", wav}, {"file", wav}},
             {{"file", wav}, {"temperature", "nan"}},
             {{"file", wav}, {"temperature", "-0.1"}},
             {{"file", wav}, {"temperature", "0.2x"}},
             {{"file", wav}, {"n_threads", "513"}},
             {{"file", wav}, {"n_threads", "4294967296"}},
             {{"file", wav}, {"max_text_ctx", "1.5"}},
             {{"file", wav}, {"stable_timestamps", "yes"}},
             {{"file", wav}, {"response_format", "json"}}}) {
        EXPECT_EQ(refusal([&] { parse_transcribe_form(parts_of(fields)); }), 400) << fields.size();
    }

    // A prompt far beyond what the model can take is refused, not tokenized.
    std::string longest(kesto::kMaxPromptBytes, 'w');
    // The limit is inclusive: a prompt of exactly this many bytes passes whole, and one byte more
    // gives 413.
    EXPECT_EQ(parse_transcribe_form(parts_of({{"file", wav}, {"prompt", longest}})).prompt,
              longest);
    EXPECT_EQ(refusal([&] {
                  parse_transcribe_form(parts_of({{"file", wav}, {"prompt", longest + "w"}}));
              }),
              413);
}

TEST(KestoRequestParsing, TheTextBudgetKeepsThePromptAndLimitsCarriedText) {
    // Without a limit, whisper's default; with one, the prompt comes on top.
    EXPECT_EQ(text_context_budget(0, std::nullopt), 16384);
    // Without a limit the prompt's 12 tokens add nothing to the default.
    EXPECT_EQ(text_context_budget(12, std::nullopt), 16384);
    EXPECT_EQ(text_context_budget(0, 1), 1);
    // The budget is the prompt's tokens plus the limit: 12 + 1 = 13, and 12 + 64 = 76 below.
    EXPECT_EQ(text_context_budget(12, 1), 13);
    EXPECT_EQ(text_context_budget(12, 64), 76);
    // In 32 bits this sum would wrap round to 11; the result must be the cap of 16384.
    EXPECT_EQ(text_context_budget(12, 4294967295u), 16384);
}

TEST(KestoRequestParsing, LoadBodies) {
    // With neither GPU key given, the placement is left to Auto.
    LoadOptions options = parse_load_body(R"({"path":"/m/a.bin"})");
    EXPECT_EQ(options.path, "/m/a.bin");
    EXPECT_EQ(options.placement, LoadOptions::Placement::Auto);
    options = parse_load_body(R"({"no_gpu":true,"path":"/m/a.bin"})");
    EXPECT_EQ(options.placement, LoadOptions::Placement::Cpu);
    // Naming a device is enough to choose the GPU.
    options = parse_load_body(R"({"gpu_device":3,"path":"/m/a.bin"})");
    EXPECT_EQ(options.placement, LoadOptions::Placement::Gpu);
    EXPECT_EQ(options.gpu_device, 3u);
    // A false no_gpu does not cancel the device, and the largest 32-bit number must arrive
    // unchanged.
    options = parse_load_body(R"({"gpu_device":4294967295,"no_gpu":false,"path":"p"})");
    EXPECT_EQ(options.placement, LoadOptions::Placement::Gpu);
    EXPECT_EQ(options.gpu_device, 4294967295u);
}

}  // namespace
}  // namespace kesto

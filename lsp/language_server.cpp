// SPDX-License-Identifier: MIT
// The language server: messages, documents, the check in a worker thread, and the answers.
#include "lsp/language_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lsp/song_features.h"
#include "lsp/song_outline.h"
#include "lsp/text_positions.h"
#include "tools/check.h"

namespace quavlo::lsp {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The protocol's error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
// Answers a request that comes before "initialize"; a notification that early is dropped without
// an answer.
constexpr int kServerNotInitialized = -32002;
// A cancelled request still gets an answer, this error, because the client waits for one reply per
// id.
constexpr int kRequestCancelled = -32800;

// A message bigger than this is read past and answered with an error.
constexpr std::size_t kMaxMessageBytes = std::size_t{512} << 20;
// Only this many bytes of a header line are kept. The rest is read and dropped, so one endless
// line can't fill the memory.
constexpr std::size_t kMaxHeaderLine = 8192;
// The most highlighting ranges one answer holds.
constexpr std::size_t kMaxKindRanges = 1u << 20;

// Whether the running check is to end: the worker's check asks it (a plain function, as
// the play options take).
std::atomic<bool> g_cancelCheck{false};
bool CheckCancelled() {
  // Relaxed order is enough: the flag only asks the check to stop and carries no data. What the
  // check works on and leaves behind passes between the threads under the server's mutex_.
  return g_cancelCheck.load(std::memory_order_relaxed);
}

// DecodeUtf8 gives U+FFFD for bytes it can't decode, but a text may also hold a real U+FFFD,
// written EF BF BD. Only a U+FFFD that does not come from those three bytes makes the text
// invalid. An empty text is valid. The loop moves on by the decoded length, so that must be at
// least 1.
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(s, i, length);
    if (c == 0xFFFD && !(length == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return false;
    i += length;
  }
  return true;
}

// Text of the check or of the song as UTF-8: as it is when it is UTF-8, else read as
// Windows-1252.
std::string Utf8Of(std::string_view s) {
  // Bytes that happen to be valid UTF-8 are never converted: C3 A9 stays "é" and does not become
  // the two Windows-1252 characters "Ã©".
  return ValidUtf8(s) ? std::string(s) : Utf8OfWindows1252(s);
}

// One message as read: its JSON, or what was wrong with it.
struct Incoming {
  // Tested in this order by Run: end set means the stream is over, a message is handled, and with
  // neither the problem is logged and sent as a parse error.
  bool end = false;
  std::optional<json> message;
  std::string problem;
};

// What the reader thread hands over; it outlives the server, since the reader may still
// wait on its stream when the server ends.
struct Inbox {
  // Guards both messages and cancelled, which the reader thread fills and the main thread empties.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Incoming> messages;
  std::set<std::string> cancelled;  // ids of requests cancelled before they were answered
};

// Reads one header line (without its line end); false at the end of the stream.
bool ReadLine(std::FILE* in, std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  for (;;) {
    const int c = std::getc(in);
    // A last line without a line end still counts as a line; the next call finds the end with
    // nothing read and returns false.
    if (c == EOF) return !line.empty();
    if (c == '\n') {
      // Lines may end in CR LF or in a bare LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (line.size() < kMaxHeaderLine) {
      line += static_cast<char>(c);
    } else {
      tooLong = true;
    }
  }
}

// Runs on its own thread and is the one reader of the stream. It splits the stream into messages
// by their Content-Length, parses them and queues them for Run. Whatever goes wrong is queued too,
// as a problem, so that the main thread does all the answering. The last entry it queues has end
// set, and without it Run would wait for ever.
void ReadMessages(std::FILE* in, const std::shared_ptr<Inbox>& inbox) {
  auto push = [&](Incoming m) {
    {
      std::lock_guard<std::mutex> lock(inbox->mutex);
      // A cancellation is taken out here and not queued: in the queue it would stand behind the
      // request it is meant to stop, and would be seen only after that request was answered.
      if (m.message && m.message->is_object() &&
          m.message->value("method", "") == "$/cancelRequest") {
        const json& params = (*m.message)["params"];
        if (params.is_object() && params.contains("id")) {
          // The id is kept as its JSON text, so the number 7 and the string "7" stay different
          // ids. Run looks it up in the same form.
          inbox->cancelled.insert(params["id"].dump());
        }
        return;
      }
      inbox->messages.push_back(std::move(m));
    }
    inbox->ready.notify_one();
  };
  std::string line;
  for (;;) {
    std::optional<std::size_t> length;
    std::string problem;
    bool any = false;
    bool tooLong = false;
    bool ended = false;
    for (;;) {
      if (!ReadLine(in, line, tooLong)) {
        ended = true;
        break;
      }
      // An empty line ends the headers only once a header line has come before it.
      if (line.empty()) {
        if (any) break;
        continue;  // blank lines between messages
      }
      any = true;
      if (tooLong) {
        // A problem noted here or below counts only if the headers yield no usable length; with a
        // length the message is read as usual.
        problem = "a header line of the message is longer than " + std::to_string(kMaxHeaderLine) +
                  " bytes";
        continue;
      }
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) {
        problem = "the header line \"" + line.substr(0, 80) + "\" has no \":\"";
        continue;
      }
      std::string name = line.substr(0, colon);
      // Header names are compared without regard to case.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "content-length") {
        const std::string value = line.substr(colon + 1);
        std::size_t n = 0;
        bool digits = false;
        bool bad = false;
        for (char c : value) {
          if (c == ' ' || c == '\t') continue;
          // The bound is tested before the next digit is added, so a long row of digits ends as
          // "not a number" before n can overflow. It lies at ten times the message limit, so a
          // length that is merely too big, such as 600000000, still counts as a number and is
          // reported below with its size.
          if (c < '0' || c > '9' || n > kMaxMessageBytes * 10) {
            bad = true;
            break;
          }
          n = n * 10 + static_cast<std::size_t>(c - '0');
          digits = true;
        }
        if (bad || !digits) {
          problem = "the Content-Length \"" + value.substr(0, 40) + "\" is not a number";
        } else {
          length = n;
        }
      }
    }
    if (ended) {
      // The stream may end between messages or within the headers; headers without their body are
      // dropped.
      push(Incoming{true, std::nullopt, ""});
      return;
    }
    if (!length) {
      push(Incoming{false, std::nullopt,
                    problem.empty() ? "a message header has no Content-Length" : problem});
      continue;
    }
    if (*length > kMaxMessageBytes) {
      // Read past it: the stream stays in step.
      char buffer[65536];
      std::size_t left = *length;
      while (left > 0) {
        const std::size_t got = std::fread(buffer, 1, std::min(left, sizeof buffer), in);
        if (got == 0) break;
        left -= got;
      }
      push(Incoming{false, std::nullopt,
                    "a message of " + std::to_string(*length) + " bytes is over the limit of " +
                        std::to_string(kMaxMessageBytes)});
      // The stream ended inside the message being skipped, so the end has to follow the problem.
      if (left > 0) {
        push(Incoming{true, std::nullopt, ""});
        return;
      }
      continue;
    }
    std::string body(*length, '\0');
    // A length of 0 reads nothing. The empty body then fails to parse and is reported as not JSON.
    const std::size_t got = *length ? std::fread(body.data(), 1, *length, in) : 0;
    if (got < *length) {
      push(Incoming{false, std::nullopt,
                    "the stream ended " + std::to_string(*length - got) +
                        " bytes before the end of a message"});
      push(Incoming{true, std::nullopt, ""});
      return;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, which is tested next.
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
      push(Incoming{false, std::nullopt, "a message is not JSON"});
    } else {
      push(Incoming{false, std::move(message), ""});
    }
  }
}

// Thrown by the handlers to choose the error code of the answer; Handle catches it. It does not
// derive from std::exception, so it needs its own catch. For a notification, which has no answer,
// the message is only logged.
struct RequestError {
  int code;
  std::string message;
};

// A document as the editor has it open.
struct OpenDocument {
  // Never changed once made: each edit puts a new Document here. The worker and checked_ may go on
  // holding the old one, and comparing the pointers tells whether a check belongs to the text now
  // open.
  std::shared_ptr<const Document> doc;
  int version = 0;
  // Belongs to doc, so Open resets it whenever doc is replaced, and DocumentOf makes it again.
  std::shared_ptr<const Outline> outline;  // made when a request needs it
};

// The last check of a document, for its quick fixes.
struct CheckedDocument {
  int version = 0;
  // The text that was checked. The places in records and sectionTimes hold for this text alone.
  std::shared_ptr<const Document> doc;
  std::vector<Diagnostic> records;
  std::vector<SectionTime> sectionTimes;
};

// "1:02.345", as the check's summary shows a time.
std::string TimeText(std::int64_t ms) {
  char b[48];
  // The minutes run on past 60, with no hours: 3723004 ms gives 62:03.004.
  std::snprintf(b, sizeof b, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return b;
}

// Two threads work on a server. The main one, in Run, takes messages from the inbox, keeps docs_
// and answers requests from the open text at once. The worker, in CheckLoop, runs the slow song
// check and publishes the diagnostics. They meet in the members guarded by mutex_: Open leaves a
// pending text there, and the worker leaves the finished check, which documentSymbol and
// codeAction read. Both write to the output through Send.
class Server {
 public:
  Server(std::FILE* out, std::FILE* log) : out_(out), log_(log) {}

  int Run(std::FILE* in) {
    auto inbox = std::make_shared<Inbox>();
    // Detached because the reader may be blocked in a read that nothing here can end, so a join
    // could hang. It takes the stream and the shared inbox by value and keeps no reference to the
    // server.
    std::thread([in, inbox] { ReadMessages(in, inbox); }).detach();
    worker_ = std::thread([this] { CheckLoop(); });
    // Holds if the stream ends without an "exit" message.
    int status = 1;
    for (;;) {
      Incoming m;
      bool cancelled = false;
      {
        std::unique_lock<std::mutex> lock(inbox->mutex);
        inbox->ready.wait(lock, [&] { return !inbox->messages.empty(); });
        m = std::move(inbox->messages.front());
        inbox->messages.pop_front();
        if (m.message && m.message->is_object() && m.message->contains("id")) {
          // Whether a cancellation has come in is settled as the request leaves the queue; one
          // that arrives later does not stop the request from being answered.
          cancelled = inbox->cancelled.erase((*m.message)["id"].dump()) > 0;
        }
      }
      if (m.end) break;
      if (!m.message) {
        Log(m.problem);
        // The id is null, since none could be read from the message.
        SendError(nullptr, kParseError, m.problem);
        continue;
      }
      if (Handle(*m.message, cancelled)) {
        status = shutdown_ ? 0 : 1;
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the lock, so that the worker can't test stopping_ and then begin to wait after
      // the wake-up has passed. The cancel flag makes a running check end early, or the join below
      // would last as long as that check.
      stopping_ = true;
      g_cancelCheck = true;
    }
    wake_.notify_all();
    worker_.join();
    return status;
  }

 private:
  void Log(const std::string& text) {
    std::fprintf(log_, "quavlo --lsp: %s\n", text.c_str());
    std::fflush(log_);
  }

  void Send(const json& message) {
    // Bytes that are not valid UTF-8 are written as U+FFFD; the default setting of dump would
    // throw on them.
    const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    // The main thread and the worker both send, and a header must be followed directly by its own
    // body. The length counts bytes, not characters.
    std::lock_guard<std::mutex> lock(outMutex_);
    std::fprintf(out_, "Content-Length: %zu\r\n\r\n", body.size());
    std::fwrite(body.data(), 1, body.size(), out_);
    std::fflush(out_);
  }

  void SendResult(const json& id, json result) {
    Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }

  void SendError(const json& id, int code, const std::string& message) {
    Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
  }

  void Notify(const std::string& method, json params) {
    Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  // Handles one message; true when the server is to end.
  bool Handle(const json& m, bool cancelled) {
    // An array, the batch form of JSON-RPC, is refused here too.
    if (!m.is_object()) {
      SendError(nullptr, kInvalidRequest,
                "a message is a JSON object, not " + std::string(m.type_name()));
      return false;
    }
    // The id alone makes a message a request that needs an answer; without one it is a
    // notification, which must get no reply.
    const bool request = m.contains("id");
    const json id = request ? m["id"] : json();
    if (request && !id.is_number_integer() && !id.is_string()) {
      SendError(nullptr, kInvalidRequest, "a request's id is a number or a string");
      return false;
    }
    if (!m.contains("method") || !m["method"].is_string()) {
      // The server sends no requests of its own, so a reply has nothing to belong to and is
      // dropped.
      if (request && (m.contains("result") || m.contains("error"))) return false;  // a reply
      SendError(id, kInvalidRequest, "a message without a \"method\" string");
      return false;
    }
    const std::string method = m["method"];
    const json params = m.contains("params") ? m["params"] : json::object();
    if (cancelled) {
      SendError(id, kRequestCancelled, "the request \"" + method + "\" was cancelled");
      return false;
    }
    // What a handler throws ends here, as an error answer and a log line, so one bad message does
    // not end the server. json::exception must be caught before std::exception, from which it
    // derives.
    try {
      if (!request) return Notification(method, params);
      if (method == "initialize") {
        SendResult(id, Initialize(params));
        return false;
      }
      if (!initialized_) {
        SendError(id, kServerNotInitialized, "\"" + method + "\" before \"initialize\"");
        return false;
      }
      if (shutdown_) {
        SendError(id, kInvalidRequest, "\"" + method + "\" after \"shutdown\"");
        return false;
      }
      if (method == "shutdown") {
        shutdown_ = true;
        SendResult(id, nullptr);
        return false;
      }
      // No value means the method is unknown. A method that finds nothing returns a JSON null or
      // an empty array instead, which goes out as a result.
      std::optional<json> result = Request(method, params);
      if (!result) {
        SendError(id, kMethodNotFound, "no method \"" + method + "\"");
      } else {
        SendResult(id, std::move(*result));
      }
    } catch (const RequestError& e) {
      if (request) SendError(id, e.code, e.message);
      Log(method + ": " + e.message);
    } catch (const json::exception& e) {
      const std::string text = "the parameters of \"" + method + "\" do not fit: " + e.what();
      if (request) SendError(id, kInvalidParams, text);
      Log(text);
    } catch (const std::exception& e) {
      if (request) SendError(id, kInternalError, e.what());
      Log(method + ": " + e.what());
    }
    return false;
  }

  json Initialize(const json& params) {
    initialized_ = true;
    if (params.is_object() && params.contains("capabilities")) {
      const json& caps = params["capabilities"];
      const json* encodings = nullptr;
      if (caps.contains("general") && caps["general"].contains("positionEncodings")) {
        encodings = &caps["general"]["positionEncodings"];
      }
      // UTF-8 is taken when the client offers it. Otherwise positions count UTF-16 units, the
      // protocol's default. The choice goes back in the answer, and every position from then on is
      // read and written in it.
      if (encodings && encodings->is_array()) {
        for (const json& e : *encodings) {
          if (e == "utf-8") encoding_ = PositionEncoding::kUtf8;
        }
      }
      const json completion =
          caps.value("/textDocument/completion/completionItem"_json_pointer, json::object());
      // Without snippet support the client would insert "${1:00}" as plain text, so Completion
      // asks this flag.
      snippets_ = completion.is_object() && completion.value("snippetSupport", false);
    }
    if (params.is_object() && params.contains("initializationOptions") &&
        params["initializationOptions"].is_object()) {
      const json& o = params["initializationOptions"];
      if (o.contains("debounceMs") && o["debounceMs"].is_number_unsigned()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Limited to 10 seconds; an option that is negative or not a whole number leaves the
        // default.
        debounce_ = std::chrono::milliseconds(std::min(o["debounceMs"].get<unsigned>(), 10000u));
      }
    }
    json kinds = json::array();
    // The place of a name in this list is the number that the semantic tokens send for its kind,
    // so the names must stand in the order of the kinds' values.
    for (const char* k : kTokenKindNames) kinds.push_back(k);
    return {{"capabilities",
             {{"positionEncoding", encoding_ == PositionEncoding::kUtf8 ? "utf-8" : "utf-16"},
              {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
              {"hoverProvider", true},
              {"definitionProvider", true},
              {"referencesProvider", true},
              {"documentSymbolProvider", true},
              {"foldingRangeProvider", true},
              {"semanticTokensProvider",
               {{"legend", {{"tokenTypes", kinds}, {"tokenModifiers", json::array()}}},
                {"full", true}}},
              {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
              {"completionProvider", {{"triggerCharacters", json::array()}}}}},
            {"serverInfo", {{"name", "quavlo"}}}};
  }

  // Returns true for "exit" alone, which counts even before "initialize"; Handle passes the value
  // on and Run then ends.
  bool Notification(const std::string& method, const json& params) {
    if (method == "exit") return true;
    if (!initialized_) return false;
    if (method == "textDocument/didOpen") {
      const json& d = params.at("textDocument");
      Open(d.at("uri"), d.at("text").get<std::string>(), d.value("version", 0));
    } else if (method == "textDocument/didChange") {
      const std::string uri = params.at("textDocument").at("uri");
      auto it = docs_.find(uri);
      if (it == docs_.end()) throw RequestError{kInvalidParams, "no open document " + uri};
      // The changes are made on a copy. If one of them is malformed and throws, the open document
      // stays as it was.
      std::string text = it->second.doc->text();
      for (const json& change : params.at("contentChanges")) {
        if (change.contains("range")) {
          const json& r = change["range"];
          // The changes apply in turn: the positions of each refer to the text that the one before
          // it left.
          text = Document::Edited(text, PositionOf(r.at("start")), PositionOf(r.at("end")),
                                  change.at("text").get<std::string>(), encoding_);
        } else {
          // A change without a range carries the whole new text.
          text = change.at("text").get<std::string>();
        }
      }
      Open(uri, std::move(text), params.at("textDocument").value("version", 0), true);
    } else if (method == "textDocument/didClose") {
      const std::string uri = params.at("textDocument").at("uri");
      docs_.erase(uri);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // A check of this document may still be running. The new number makes the worker drop its
        // result, which would otherwise bring back the diagnostics of a closed file. The entry is
        // kept and never erased, so that a reopened document goes on counting and can't match an
        // old check.
        ++generation_[uri];
        pending_.erase(uri);
        checked_.erase(uri);
        if (checking_ == uri) g_cancelCheck = true;
      }
      // An empty list clears the marks the editor still shows.
      Notify("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
    }
    return false;
  }

  // Puts a text in place for both didOpen and didChange and queues its check. An opened document
  // is due at once, a changed one after the debounce.
  void Open(const std::string& uri, std::string text, int version, bool changed = false) {
    OpenDocument& d = docs_[uri];
    d.doc = std::make_shared<const Document>(std::move(text));
    d.version = version;
    d.outline.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::uint64_t gen = ++generation_[uri];
      // Replaces a text still waiting, so a burst of changes leads to one check. With the default
      // of 150 ms, changes at 0, 100 and 200 ms move the due time to 150, 250 and then 350 ms.
      pending_[uri] =
          Pending{d.doc, version, gen, Clock::now() + (changed ? debounce_ : Clock::duration{})};
      // The running check is of an older text of this document, so its result is of no more use.
      if (checking_ == uri) g_cancelCheck = true;
    }
    wake_.notify_all();
  }

  // A missing or wrongly typed field throws a json::exception, which Handle answers as invalid
  // parameters.
  static Position PositionOf(const json& p) {
    return {p.at("line").get<int>(), p.at("character").get<int>()};
  }

  json PositionJson(Position p) const { return {{"line", p.line}, {"character", p.character}}; }

  json RangeJson(const Document& doc, ByteRange r) const {
    return {{"start", PositionJson(doc.PositionOfByte(r.begin, encoding_))},
            {"end", PositionJson(doc.PositionOfByte(r.end, encoding_))}};
  }

  // The way for requests to reach a document: afterwards the outline is there and can be
  // dereferenced. It is made on the first request after a change and reused until the next one.
  // Main thread only, as docs_ has no lock.
  OpenDocument& DocumentOf(const json& params) {
    const std::string uri = params.at("textDocument").at("uri");
    auto it = docs_.find(uri);
    if (it == docs_.end()) throw RequestError{kInvalidParams, "no open document " + uri};
    if (!it->second.outline) {
      it->second.outline = std::make_shared<const Outline>(ReadOutline(it->second.doc->bytes()));
    }
    return it->second;
  }

  std::optional<json> Request(const std::string& method, const json& params) {
    if (method == "textDocument/hover") {
      OpenDocument& d = DocumentOf(params);
      const std::size_t at = d.doc->ByteOfPosition(PositionOf(params.at("position")), encoding_);
      const std::optional<HoverText> h = HoverAt(d.doc->bytes(), *d.outline, at);
      // Null is the protocol's answer for a place with nothing to show.
      if (!h) return json(nullptr);
      // The features work on the song's Windows-1252 bytes, so text taken from them is converted
      // before it goes into JSON.
      return json{{"contents", {{"kind", "markdown"}, {"value", Utf8OfWindows1252(h->markdown)}}},
                  {"range", RangeJson(*d.doc, h->range)}};
    }
    if (method == "textDocument/definition" || method == "textDocument/references") {
      OpenDocument& d = DocumentOf(params);
      const std::size_t at = d.doc->ByteOfPosition(PositionOf(params.at("position")), encoding_);
      const bool definition = method == "textDocument/definition";
      const bool withDefinition =
          !definition && params.value("/context/includeDeclaration"_json_pointer, false);
      const std::vector<ByteRange> ranges =
          definition ? DefinitionsAt(d.doc->bytes(), *d.outline, at)
                     : ReferencesAt(d.doc->bytes(), *d.outline, at, withDefinition);
      json out = json::array();
      const std::string uri = params["textDocument"]["uri"];
      for (const ByteRange& r : ranges)
        out.push_back({{"uri", uri}, {"range", RangeJson(*d.doc, r)}});
      return out;
    }
    if (method == "textDocument/documentSymbol") {
      OpenDocument& d = DocumentOf(params);
      // When each section plays, from the check of this text (once it has run).
      std::map<int, std::vector<SectionTime>> times;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = checked_.find(params["textDocument"]["uri"].get<std::string>());
        // The same pointer means the same text. After an edit the old times are left out until the
        // new check has finished.
        if (it != checked_.end() && it->second.doc == d.doc) {
          for (const SectionTime& t : it->second.sectionTimes) times[t.section].push_back(t);
        }
      }
      json out = json::array();
      for (const SectionOutline& s : d.outline->sections) {
        std::string detail = std::to_string(s.voices.size()) + " voices";
        if (auto it = times.find(s.section); it != times.end()) {
          // The detail shows the first time and counts the others: a section played three times
          // ends in "and 2 more times", one played twice in "and 1 more time".
          const SectionTime& first = it->second.front();
          detail += ", plays " + TimeText(first.fromMs) + "-" + TimeText(first.toMs);
          if (it->second.size() > 1) {
            detail += " and " + std::to_string(it->second.size() - 1) + " more time" +
                      (it->second.size() > 2 ? "s" : "");
          }
        } else if (!times.empty()) {
          // Said only when the check gave times for other sections; with no times at all, nothing
          // is known about this one.
          detail += ", not played";
        }
        json voices = json::array();
        for (const VoiceOutline& v : s.voices) {
          std::string start;
          // The detail is the start of the voice, up to 32 bytes with the line breaks left out.
          for (std::size_t p = v.begin; p < v.end && start.size() < 32; ++p) {
            const char c = d.doc->bytes()[p];
            if (c != '\r' && c != '\n') start += c;
          }
          const ByteRange r{v.begin, std::max(v.begin, v.end)};
          // The kind numbers are the protocol's symbol kinds. The selection range is empty and
          // lies at the start, since it has to be inside the full range.
          voices.push_back({{"name", "voice " + std::to_string(v.voice)},
                            {"detail", Utf8OfWindows1252(start)},
                            {"kind", 8},
                            {"range", RangeJson(*d.doc, r)},
                            {"selectionRange", RangeJson(*d.doc, {v.begin, v.begin})}});
        }
        out.push_back({{"name", "section " + std::to_string(s.section)},
                       {"detail", detail},
                       {"kind", 3},
                       {"range", RangeJson(*d.doc, {s.begin, std::max(s.begin, s.end)})},
                       {"selectionRange", RangeJson(*d.doc, {s.begin, s.begin})},
                       {"children", voices}});
      }
      return out;
    }
    if (method == "textDocument/foldingRange") {
      OpenDocument& d = DocumentOf(params);
      json out = json::array();
      for (const SectionOutline& s : d.outline->sections) {
        const Position a = d.doc->PositionOfByte(s.begin, encoding_);
        // The end is exclusive, so the line is taken from the last byte inside. Taken from the end
        // itself, a section that closes with a line break would fold away the first line of the
        // next one.
        const Position b = d.doc->PositionOfByte(s.end > s.begin ? s.end - 1 : s.begin, encoding_);
        if (b.line > a.line) {
          out.push_back({{"startLine", a.line}, {"endLine", b.line}, {"kind", "region"}});
        }
      }
      return out;
    }
    if (method == "textDocument/semanticTokens/full") {
      OpenDocument& d = DocumentOf(params);
      std::vector<int> data;
      Position last;
      ForEachKindRange(d.doc->bytes(), *d.outline, kMaxKindRanges, [&](const KindRange& k) {
        const Position a = d.doc->PositionOfByte(k.begin, encoding_);
        Position b = d.doc->PositionOfByte(k.end, encoding_);
        if (b.line != a.line) b = {a.line, a.character + 1};  // a lone LF inside: its start
        if (b.character <= a.character) return;
        data.push_back(a.line - last.line);
        data.push_back(a.line == last.line ? a.character - last.character : a.character);
        data.push_back(b.character - a.character);
        data.push_back(static_cast<int>(k.kind));
        data.push_back(0);
        // Moved on only for a token that was sent, because the client counts from the last one it
        // received.
        last = a;
      });
      return json{{"data", data}};
    }
    if (method == "textDocument/codeAction") return CodeActions(params);
    if (method == "textDocument/completion") return Completion();
    return std::nullopt;
  }

  // Offers the same list at every place; the client narrows it by what has been typed.
  json Completion() const {
    json items = json::array();
    auto add = [&](const std::string& label, const std::string& insert, const std::string& snippet,
                   const std::string& detail) {
      json item = {{"label", label}, {"kind", 14}, {"detail", detail}};
      if (snippets_) {
        item["insertText"] = snippet;
        item["insertTextFormat"] = 2;
      } else {
        item["insertText"] = insert;
      }
      items.push_back(item);
    };
    for (const CommandHelp& c : CommandHelps()) {
      // The "!" commands have several forms, which are added one by one below.
      if (c.ch == '!') continue;
      const std::string meaning = Utf8Of(c.meaning);
      const std::size_t colon = meaning.find(':');
      // The label is the part of the help text before its colon, or the bare character if there is
      // no colon.
      const std::string shape =
          colon == std::string::npos ? std::string(1, c.ch) : meaning.substr(0, colon);
      const std::string ch(1, c.ch);
      // "$", "}" and "\" have a meaning in snippet syntax and need a backslash to stand for
      // themselves.
      std::string snippet = ch == "$" ? "\\$" : ch == "}" ? "\\}" : ch == "\\" ? "\\\\" : ch;
      // The argument becomes a field filled with zeros to type over: a width of 2 gives "${1:00}".
      if (c.width > 0)
        snippet += "${1:" + std::string(static_cast<std::size_t>(c.width), '0') + "}";
      add(shape, ch, snippet, meaning);
    }
    add("!Pnn", "!P", "!P${1:00}", "!Pnn: paste section nn, all its voices, while the song loads");
    add("!Tnn", "!T", "!T${1:00}", "!Tnn: copy voice nn of this section, as written");
    add("!Xssvv", "!X", "!X${1:0000}", "!Xssvv: copy voice vv of section ss");
    add("!M...*", "!M", "!M${1:text}*", "!M...*: a message box with the text up to \"*\"");
    add("!S", "!S", "!S", "!S first in a voice: the voice is silent for the section");
    return json{{"isIncomplete", false}, {"items", items}};
  }

  // With fallback the text was checked as UTF-8, so the columns count in the text and not in the
  // Windows-1252 bytes, and need the other conversion. A record without a line keeps the default
  // position.
  json DiagnosticJson(const Document& doc, bool fallback, const Diagnostic& r) const {
    Position a;
    Position b;
    if (r.line > 0) {
      a = fallback ? doc.PositionOfTextColumn(r.line, r.column, encoding_)
                   : doc.PositionOfCheck(r.line, r.column, encoding_);
      const std::size_t at = doc.ByteOfPosition(a, encoding_);
      const std::size_t lineEnd = doc.byteLines().End(a.line);
      // The mark covers one byte. At the end of a line, and in the fallback, it is an empty range.
      b = fallback || at >= lineEnd ? a : doc.PositionOfByte(at + 1, encoding_);
    }
    // The report's own text, without its place and severity.
    const std::string line = FormatDiagnostic("", r);
    const char* marks[] = {": error: ", ": warning: ", ": note: "};
    // Ends up just behind the severity mark. If the line has none, it stays 0 and the whole line
    // is the message.
    std::size_t from = 0;
    for (const char* mark : marks) {
      const std::size_t at = line.find(mark);
      if (at != std::string::npos && (from == 0 || at < from)) from = at + std::strlen(mark);
    }
    std::string message = line.substr(from);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return {{"range", {{"start", PositionJson(a)}, {"end", PositionJson(b)}}},
            {"severity", r.severity == Diagnostic::Severity::kError ? 1 : 2},
            {"source", "quavlo"},
            {"message", Utf8Of(message)}};
  }

  json Diagnostics(const std::string& uri, const CheckedDocument& c) const {
    json out = json::array();
    const bool fallback = !c.doc->encodable();
    for (const Diagnostic& r : c.records) {
      json d = DiagnosticJson(*c.doc, fallback, r);
      // A note explains the record before it, so it is attached there: an error, two notes and a
      // warning give two diagnostics, the first with two related places. A note with nothing
      // before it stands on its own.
      if (r.severity == Diagnostic::Severity::kNote && !out.empty()) {
        json& before = out.back();
        if (!before.contains("relatedInformation")) before["relatedInformation"] = json::array();
        before["relatedInformation"].push_back(
            {{"location", {{"uri", uri}, {"range", d["range"]}}}, {"message", d["message"]}});
        continue;
      }
      out.push_back(std::move(d));
    }
    return out;
  }

  json CodeActions(const json& params) {
    const std::string uri = params.at("textDocument").at("uri");
    OpenDocument& open = DocumentOf(params);
    const Position from = PositionOf(params.at("range").at("start"));
    const Position to = PositionOf(params.at("range").at("end"));
    std::optional<CheckedDocument> checked;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = checked_.find(uri);
      // Fixes are byte ranges in the checked text, so they are offered only while that same text
      // is open. The copy lets the lock go before the fixes are worked out.
      if (it != checked_.end() && it->second.doc == open.doc) checked = it->second;
    }
    json out = json::array();
    // Without a Windows-1252 form the records do not point into the bytes that FixOf reads.
    if (!checked || !checked->doc->encodable()) return out;
    const Document& doc = *checked->doc;
    auto before = [](Position a, Position b) {
      return a.line < b.line || (a.line == b.line && a.character < b.character);
    };
    for (const Diagnostic& r : checked->records) {
      if (r.severity == Diagnostic::Severity::kNote || r.line < 1 || r.inserted) continue;
      const std::size_t at =
          doc.byteLines().Start(r.line - 1) + static_cast<std::size_t>(r.column - 1);
      const std::optional<Fix> fix = FixOf(doc.bytes(), at, r.message);
      if (!fix) continue;
      json d = DiagnosticJson(doc, false, r);
      // Offered where the range meets the diagnostic or the text the fix changes.
      json edit = {{"range", RangeJson(doc, fix->range)}};
      auto meets = [&](const json& range) {
        // Ranges that only touch also meet, so a cursor right behind the marked character gets the
        // fix: a mark from 4 to 5 meets a cursor at 5 but not one at 6.
        return !before(PositionOf(range["end"]), from) && !before(to, PositionOf(range["start"]));
      };
      if (!meets(d["range"]) && !meets(edit["range"])) continue;
      const std::string text = Utf8OfWindows1252(fix->text);
      edit["newText"] = text;
      // The text to be replaced; when it is empty the fix is an insertion, and the title says so.
      const std::string written(
          doc.bytes().substr(fix->range.begin, fix->range.end - fix->range.begin));
      out.push_back({{"title", written.empty() ? "Insert \"" + text + "\""
                                               : "Change \"" + Utf8OfWindows1252(written) +
                                                     "\" to \"" + text + "\""},
                     {"kind", "quickfix"},
                     {"diagnostics", {d}},
                     {"isPreferred", true},
                     {"edit", {{"changes", {{uri, {edit}}}}}}});
    }
    return out;
  }

  // The worker: checks the newest text of each changed document once its debounce has run
  // out; a check that a newer change overtakes is cancelled and its result dropped.
  void CheckLoop() {
    // The lock is held throughout, except while waiting, checking and sending. Each wait goes back
    // to the top of the loop, so a wake-up without cause does no harm.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto next = pending_.begin();
      // Takes the text that is due first, whichever document it belongs to.
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->second.due < next->second.due) next = it;
      }
      if (next->second.due > Clock::now()) {
        // A new text or the end of the server wakes this early, and the choice is then made
        // afresh.
        wake_.wait_until(lock, next->second.due);
        continue;
      }
      const std::string uri = next->first;
      // Copied before the entry is erased. The copy also keeps the document alive during the
      // check, even if the editor changes or closes it.
      const Pending job = next->second;
      pending_.erase(next);
      // Set in the same hold of the lock that clears the flag. A cancellation by Open or didClose
      // after this point is therefore meant for this check, and one left from an earlier check is
      // gone.
      checking_ = uri;
      g_cancelCheck = false;
      lock.unlock();
      CheckResult result;
      const Document& doc = *job.doc;
      if (doc.encodable()) {
        result = CheckSong(doc.bytes(), "song", {}, FileEncoding::kAuto, &CheckCancelled);
      } else {
        // Text without a Windows-1252 form: read as UTF-8, the check names the character.
        result = CheckSong(doc.text(), "song", {}, FileEncoding::kUtf8, &CheckCancelled);
      }
      lock.lock();
      checking_.clear();
      if (stopping_) break;
      // The number decides, not the flag: a change may come when the check is already finishing,
      // and its result is out of date all the same.
      if (generation_[uri] != job.generation) {
        // Overtaken: the newer text is pending.
        if (g_cancelCheck) {
          Log("the check of " + uri + " (version " + std::to_string(job.version) +
              ") was cancelled by a newer text");
        }
        continue;
      }
      // Stored before the diagnostics go out, so that a code action asked for in reply to them
      // finds the records.
      CheckedDocument& c = checked_[uri];
      c.version = job.version;
      c.doc = job.doc;
      c.records = std::move(result.records);
      c.sectionTimes = std::move(result.sectionTimes);
      // Built under the lock, since c lies in checked_, where didClose may erase it. Sending comes
      // after the unlock: a slow client may block the write, and the main thread would then wait
      // on mutex_.
      json params = {{"uri", uri}, {"version", job.version}, {"diagnostics", Diagnostics(uri, c)}};
      lock.unlock();
      Notify("textDocument/publishDiagnostics", std::move(params));
      lock.lock();
    }
  }

  std::FILE* out_;
  std::FILE* log_;
  std::mutex outMutex_;
  // The worker reads this too, through Diagnostics, while Initialize sets it without mutex_, so it
  // has to be settled before the first document is opened.
  PositionEncoding encoding_ = PositionEncoding::kUtf16;
  bool snippets_ = false;
  bool initialized_ = false;
  bool shutdown_ = false;
  std::map<std::string, OpenDocument> docs_;  // the main thread's

  struct Pending {
    std::shared_ptr<const Document> doc;
    int version = 0;
    std::uint64_t generation = 0;
    Clock::time_point due;
  };
  std::mutex mutex_;  // guards what follows, shared with the worker
  std::condition_variable wake_;
  // One entry at most for each document, its newest text.
  std::map<std::string, Pending> pending_;
  // Goes up with every open, change and close; a check counts only if the number is still the one
  // it started with.
  std::map<std::string, std::uint64_t> generation_;
  std::map<std::string, CheckedDocument> checked_;
  // The document being checked, empty between checks. It limits cancelling to changes of that same
  // document.
  std::string checking_;
  Clock::duration debounce_ = std::chrono::milliseconds(150);
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

// Blocks until "exit" or the end of the input and returns 0 only for an "exit" after "shutdown",
// else 1. The reader thread may still be using the input stream after the return, so the caller
// must not close it then. The cancel flag is shared by the whole process, so only one server may
// run at a time.
int RunLanguageServer(std::FILE* in, std::FILE* out, std::FILE* log) {
  Server server(out, log);
  return server.Run(in);
}

}  // namespace quavlo::lsp

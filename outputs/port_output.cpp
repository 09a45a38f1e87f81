// SPDX-License-Identifier: MIT
// MIDI ports through RtMidi: the ALSA sequencer's and JACK's, numbered one after the other.
#include <rtmidi/RtMidi.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "outputs/live_outputs.h"
#include "outputs/quiet_audio.h"
#include "platform/exit_status.h"
#include "play/text_escape.h"

namespace quavlo {

namespace {

// RtMidi reports through this callback instead of printing; what matters is seen in the
// results (no client, no ports, a port that does not open).
void IgnoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// Keeps std::cerr quiet while alive: RtMidi may print a warning from inside a constructor,
// before an error callback can be set.
class CerrMuted {
 public:
  CerrMuted() : saved_(std::cerr.rdbuf(nullptr)) {}
  ~CerrMuted() {
    std::cerr.rdbuf(saved_);
    std::cerr.clear();
  }
  CerrMuted(const CerrMuted&) = delete;
  CerrMuted& operator=(const CerrMuted&) = delete;

 private:
  std::streambuf* saved_;
};

std::unique_ptr<RtMidiOut> OpenApi(RtMidi::Api api) {
  CerrMuted muted;
  try {
    auto out = std::make_unique<RtMidiOut>(api, "quavlo");
    out->setErrorCallback(IgnoreRtMidiError, nullptr);
    return out;
  } catch (const RtMidiError&) {
    // No ALSA sequencer (no /dev/snd/seq), for one: the next API may still work.
    return nullptr;
  }
}

struct PortEntry {
  RtMidiOut* api;
  unsigned index;
  std::string name;
};

// Every output port of every MIDI system that answers. A JACK client exists only while a
// JACK server runs, and opening a port without one crashes, so only listed ports are opened.
class PortTable {
 public:
  PortTable() {
    QuietAudioLibraries();
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (RtMidi::Api api : apis) {
      if (api != RtMidi::LINUX_ALSA && api != RtMidi::UNIX_JACK && api != RtMidi::MACOSX_CORE &&
          api != RtMidi::WINDOWS_MM) {
        continue;  // the dummy and the web API send nowhere
      }
      std::unique_ptr<RtMidiOut> out = OpenApi(api);
      if (!out) continue;
      const unsigned count = out->getPortCount();
      for (unsigned i = 0; i < count; ++i) {
        std::string name = out->getPortName(i);
        if (!name.empty()) ports_.push_back({out.get(), i, std::move(name)});
      }
      apis_.push_back(std::move(out));
    }
  }

  const std::vector<PortEntry>& ports() const { return ports_; }

  // The port given by number, else the one of exactly that name, else the first whose name
  // contains the text; null when none.
  const PortEntry* Find(const std::string& port) const {
    const bool number = port.find_first_not_of("0123456789") == std::string::npos;
    if (number) {
      const unsigned long n = port.size() > 9 ? ports_.size() : std::stoul(port);
      return n < ports_.size() ? &ports_[n] : nullptr;
    }
    for (const PortEntry& p : ports_) {
      if (p.name == port) return &p;
    }
    for (const PortEntry& p : ports_) {
      if (p.name.find(port) != std::string::npos) return &p;
    }
    return nullptr;
  }

  // Takes the API that `port` belongs to; the others are closed with the table.
  std::unique_ptr<RtMidiOut> Take(const PortEntry& port) {
    for (auto& api : apis_) {
      if (api.get() == port.api) return std::move(api);
    }
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<RtMidiOut>> apis_;
  std::vector<PortEntry> ports_;
};

// RtMidi's JACK output frees its ring buffer before it closes its JACK client, so the
// client's process thread can read freed memory while the object is destroyed (a crash in
// about one play in a hundred). Such an object is kept, closed, until the program ends, and its
// client goes with the process. Held through a pointer that is never freed, so that no exit-time
// destructor runs it either.
std::vector<std::unique_ptr<RtMidiOut>>& KeptUntilExit() {
  static auto* kept = new std::vector<std::unique_ptr<RtMidiOut>>;
  return *kept;
}

// A port that fails during play (RtMidi reports an error while it sends: the ALSA sequencer
// refuses the event, say; the JACK server gone) is a failed output: one warning, and play
// goes on in silence.
class PortOutput : public LiveOutput {
 public:
  PortOutput(std::unique_ptr<RtMidiOut> out, std::string name)
      : out_(std::move(out)), name_(std::move(name)) {
    out_->setErrorCallback(&PortOutput::OnError, this);
    if (out_->getCurrentApi() == RtMidi::UNIX_JACK) jack_ = WatchJackServer();
  }
  ~PortOutput() override {
    CerrMuted muted;
    out_->setErrorCallback(IgnoreRtMidiError, nullptr);  // a kept object outlives this one
    // A port whose JACK server has gone is not closed: libjack would unregister its port
    // through the dead client (a crash). It goes with the process.
    const bool serverGone = jack_ && jack_->Gone();
    if (!serverGone) out_->closePort();
    if (out_->getCurrentApi() == RtMidi::UNIX_JACK) KeptUntilExit().push_back(std::move(out_));
  }
  PortOutput(const PortOutput&) = delete;
  PortOutput& operator=(const PortOutput&) = delete;

  void Send(const Stamp&, std::int32_t packed) override {
    if (jack_ && jack_->Gone()) Fail("the JACK server is gone");
    const std::optional<WireMessage> m = ToWire(packed);
    if (!m || failed_) return;
    sending_ = true;
    try {
      out_->sendMessage(m->bytes, m->size);
    } catch (const RtMidiError& e) {
      Fail(e.getMessage());
    }
    sending_ = false;
  }

  bool Audible() const override { return true; }
  bool Failed() const override { return failed_; }

 private:
  static void OnError(RtMidiError::Type, const std::string& text, void* self) {
    auto* port = static_cast<PortOutput*>(self);
    // Only a report made while a message is sent is the port's failure; the close may warn.
    if (port->sending_) port->Fail(text);
  }

  void Fail(const std::string& why) {
    if (failed_) return;
    failed_ = true;
    std::cerr << "quavlo: warning: the MIDI port " << EscapeUtf8(name_)
              << " failed: " << EscapeControls(why) << "; playing on in silence\n";
  }

  std::unique_ptr<RtMidiOut> out_;
  std::string name_;
  std::unique_ptr<JackServerWatch> jack_;  // on a JACK port: RtMidi never tells of its end
  bool sending_ = false;
  bool failed_ = false;
};

// The ports there are, for a --port that names none of them.
std::string PortList(const PortTable& table) {
  if (table.ports().empty()) {
    return "there are no MIDI output ports (no ALSA sequencer or JACK server answers)";
  }
  std::string list = "the ports are (quavlo --list-ports):";
  for (std::size_t i = 0; i < table.ports().size(); ++i) {
    list += "\n  " + std::to_string(i) + ": " + EscapeUtf8(table.ports()[i].name);
  }
  return list;
}

}  // namespace

std::unique_ptr<LiveOutput> OpenPortOutput(const std::string& port, std::string& error) {
  PortTable table;
  const PortEntry* entry = table.Find(port);
  if (!entry) {
    const bool number = port.find_first_not_of("0123456789") == std::string::npos;
    error = (number ? "there is no MIDI output port " + port
                    : "no MIDI output port matches \"" + EscapeUtf8(port) + "\"") +
            (table.ports().empty() ? ": " : "; ") + PortList(table);
    return nullptr;
  }
  const unsigned index = entry->index;
  const std::string name = entry->name;
  std::unique_ptr<RtMidiOut> out = table.Take(*entry);
  bool open = false;
  {
    CerrMuted muted;
    try {
      out->openPort(index, "quavlo out");
      open = out->isPortOpen();
    } catch (const RtMidiError&) {
      open = false;
    }
  }
  if (!open) {
    error = "cannot open the MIDI port " + EscapeUtf8(name);
    return nullptr;
  }
  return std::make_unique<PortOutput>(std::move(out), name);
}

int ListPorts() {
  PortTable table;
  if (table.ports().empty()) {
    std::cerr << "quavlo: there are no MIDI output ports (no ALSA sequencer or JACK server "
                 "answers)\n";
    return kExitOk;
  }
  for (std::size_t i = 0; i < table.ports().size(); ++i) {
    std::cout << i << ": " << EscapeUtf8(table.ports()[i].name) << '\n';
  }
  return kExitOk;
}

}  // namespace quavlo

#pragma once
// One run of the device-services tool, as the runner's worker thread keeps it
// while it waits for the child (see ToolRun.cpp). Only the runner's files
// include this.
#include <QString>

#include <optional>

#include "tunnel/DeviceToolRunner.h"
#include "tunnel/SudoSession.h"
#include "tunnel/ToolOutput.h"

struct DeviceToolRunner::Run {
  Kind kind = Kind::Ordinary;
  Expect expect = Expect::Nothing;
  tooloutput::LineGatherer out, err;
  bool answered = false;            // the expected answer came
  bool decided = false;             // a verdict on the error stream told the user what happened
  bool userspaceTunnel = false;     // the userspace tunnel, run as the user
  bool lostByItself = false;        // a tunnel, still the current one, that ended without closeTunnel()
  QString lastLine;                 // the last thing the tool said, for a message
  QString lastOutput;               // the last line on its standard output
  QString errors;                   // its error stream, whole lines (at most kMaxErrors characters)
  std::optional<SudoSession> sudo;  // set when the tool runs under sudo
};

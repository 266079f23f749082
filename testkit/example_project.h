// The example projects as the end-to-end tests run them: a project file's text with the ports the
// examples name (the queue server's 2001 and the remote-execute server's 1999, both on localhost)
// replaced by the test's own, so runs side by side never meet.
#pragma once

#include <cstdint>
#include <string>

namespace testkit {

// text with every "localhost 2001" made "localhost <qs_port>" and every "localhost 1999" made
// "localhost <rexec_port>".
std::string OnPorts(std::string text, uint16_t qs_port, uint16_t rexec_port);

// OnPorts of examples_dir/NAME/NAME.txt; empty when the file cannot be read.
std::string ExampleProject(const std::string& examples_dir, const std::string& name, uint16_t qs_port,
                           uint16_t rexec_port);

}  // namespace testkit

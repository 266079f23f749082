#include "testkit/example_project.h"

#include <utility>

#include "testkit/temp_dir.h"

namespace testkit {

namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string OnPorts(std::string text, uint16_t qs_port, uint16_t rexec_port) {
  ReplaceAll(text, "localhost 2001", "localhost " + std::to_string(qs_port));
  ReplaceAll(text, "localhost 1999", "localhost " + std::to_string(rexec_port));
  return text;
}

std::string ExampleProject(const std::string& examples_dir, const std::string& name, uint16_t qs_port,
                           uint16_t rexec_port) {
  return OnPorts(ReadFile(examples_dir + "/" + name + "/" + name + ".txt"), qs_port, rexec_port);
}

}  // namespace testkit

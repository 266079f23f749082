// znrun's command line.
#pragma once

#include <string>
#include <vector>

struct RunOptions {
  std::string project_file;
  int timeout_s = 0;  // 0 = no limit
  bool keep = false;
  bool attach = false;
  bool local = false;
  bool verbose = false;
  bool help = false;
};

// Parses argv[1..]; false with a one-line reason in *error for bad input.
bool ParseRunOptions(const std::vector<std::string>& args, RunOptions* options, std::string* error);

// The --help text.
const char* RunUsage();

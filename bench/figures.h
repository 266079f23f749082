// The figures of a benchmark across its runs: each run gives every figure one value, and the report
// shows the median of the runs with their spread, and a ratio to another figure taken run by run.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

double Median(std::vector<double> v);
double Percentile(std::vector<double> v, double p);

class Figures {
 public:
  // The value of figure key in run `run` (0, 1, ...).
  void Set(int run, const std::string& key, double value);
  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  // "median [lowest-highest]" of the runs, with printf's format for one number; "-" when never set.
  std::string Spread(const std::string& key, const char* format) const;
  // The same of key / ref, each ratio taken within one run, so that a busy run weighs on both.
  std::string Ratio(const std::string& key, const std::string& ref) const;
  int runs() const { return runs_; }

 private:
  std::string Format(const std::vector<double>& v, const char* format) const;
  std::map<std::string, std::map<int, double>> values_;
  int runs_ = 0;
};

}  // namespace bench

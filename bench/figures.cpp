#include "bench/figures.h"

#include <algorithm>
#include <cstdio>

namespace bench {

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void Figures::Set(int run, const std::string& key, double value) {
  values_[key][run] = value;
  runs_ = std::max(runs_, run + 1);
}

std::string Figures::Format(const std::vector<double>& v, const char* format) const {
  if (v.empty()) return "-";
  char one[64], text[200];
  auto number = [&](double x) {
    std::snprintf(one, sizeof one, format, x);
    return std::string(one);
  };
  const std::string median = number(Median(v));
  if (v.size() == 1) return median;
  const std::string low = number(*std::min_element(v.begin(), v.end()));
  const std::string high = number(*std::max_element(v.begin(), v.end()));
  std::snprintf(text, sizeof text, "%s [%s-%s]", median.c_str(), low.c_str(), high.c_str());
  return text;
}

std::string Figures::Spread(const std::string& key, const char* format) const {
  auto it = values_.find(key);
  if (it == values_.end()) return "-";
  std::vector<double> v;
  for (const auto& [run, value] : it->second) v.push_back(value);
  return Format(v, format);
}

std::string Figures::Ratio(const std::string& key, const std::string& ref) const {
  auto a = values_.find(key), b = values_.find(ref);
  if (a == values_.end() || b == values_.end()) return "-";
  std::vector<double> v;
  for (const auto& [run, value] : a->second) {
    auto r = b->second.find(run);
    if (r != b->second.end() && r->second > 0) v.push_back(value / r->second);
  }
  return Format(v, "%.2f");
}

}  // namespace bench

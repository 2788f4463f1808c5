#include "study/paired_comparison.h"

#include "study/grid.h"

std::vector<PairedComparison> paired_comparisons(const BatchPlan& plan,
                                                 const std::vector<CombinationSummary>& summaries) {
  std::vector<PairedComparison> pairs;
  if (!pairs_anything(plan)) return pairs;
  const uint64_t seeds = static_cast<uint64_t>(plan.last_seed) - plan.first_seed + 1;
  for (size_t i = 0; i < summaries.size(); ++i) {
    for (size_t j = i + 1; j < summaries.size(); ++j) {
      const CombinationSummary& x = summaries[i];
      const CombinationSummary& y = summaries[j];
      // Both with every seed (a part may hold some of a combination's runs).
      if (static_cast<uint64_t>(x.runs) != seeds || static_cast<uint64_t>(y.runs) != seeds) continue;
      int differences = 0;
      std::string varied;
      int key = -1;
      bool comparable = true;
      if (x.parameters.NROW != y.parameters.NROW || x.parameters.NCOLUMN != y.parameters.NCOLUMN) {
        bool by_axis = false;
        for (const GridAxis& axis : plan.axes) by_axis = by_axis || axis.key == kKeyNrow || axis.key == kKeyNcolumn;
        if (!by_axis) {
          ++differences;
          varied = "board";
          comparable = pairs_boards(plan);
        }
      }
      for (const GridAxis& axis : plan.axes) {
        if (parameter_value(x.parameters, axis.key) == parameter_value(y.parameters, axis.key)) continue;
        ++differences;
        varied = kParameterKeys[axis.key].name;
        key = axis.key;
        comparable = comparable && axis.values.size() == 2;
      }
      if (differences != 1 || !comparable) continue;
      PairedComparison c;
      c.first = i;
      c.second = j;
      c.varied = varied;
      c.key = key;
      for (size_t k = 0; k < x.tours.size(); ++k) {
        const bool a = x.tours[k], b = y.tours[k];
        ++(a && b ? c.table.both : a ? c.table.first_only : b ? c.table.second_only : c.table.neither);
      }
      c.p_value = mcnemar_exact_p(c.table.first_only, c.table.second_only);
      c.difference = paired_difference_interval(c.table);
      pairs.push_back(c);
    }
  }
  return pairs;
}

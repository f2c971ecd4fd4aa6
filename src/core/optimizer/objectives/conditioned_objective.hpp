#pragma once
// An objective seen through the mean-form coordinates of MeanFormMap.

#include "optimizer/objectives/mapped_objective.hpp"
#include "optimizer/objectives/mean_form.hpp"

namespace velkora::optimizer {

using ConditionedObjective = MappedObjective<MeanFormMap>;

}  // namespace velkora::optimizer

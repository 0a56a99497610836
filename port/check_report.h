#pragma once
// What `check` prints about an image: the image and its release, its size and digests (as a dump
// database lists a good dump), every damaged item, the runs of all-zero sectors inside items, what
// lies beyond the end of an image cut short, and last the verdict.

#include <string>
#include <vector>

#include "port/image_digests.h"
#include "port/image_survey.h"
#include "unpacker/damaged_items.h"

namespace lumo::port {

struct CheckFindings {
  std::string image;                        // as the user named it
  const ImageSurvey* survey = nullptr;
  const ImageDigests* digests = nullptr;
  std::vector<pal::DamagedItem> damaged;    // in the order they were met
  std::vector<std::string> conversionFailures;  // "<level file>: <reason>"
  std::vector<pal::DiscItem> items;         // every item the run read
  std::string failure;                      // what ended the run early, or empty
};

struct CheckReport {
  std::vector<std::string> lines;  // the last is the verdict
  int exitCode = 0;                // 0 when port would succeed on the image, 1 otherwise
};

CheckReport ReportCheck(const CheckFindings& findings);

}  // namespace lumo::port

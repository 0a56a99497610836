// Runs the whole job as Wexley1Port port does, with the manifest's digests on or off, so that a
// whole-process comparison of the two shows what hashing every written byte costs; or as a drop
// does it, the whole image's digest taken for the record as well, to show what that costs.
//
//   port_run <image> <output-folder> <hash|no-hash|image-digest> [region word]
//
// "no-hash" keeps the manifest's listener and its bookkeeping and skips only the SHA-256 work;
// "image-digest" hashes as the port does and reads the whole image for the record besides.

#include <cstdio>
#include <string>

#include "port/port_job.h"

int main(int argc, char** argv) {
  const std::string mode = argc >= 4 ? argv[3] : "";
  if (argc < 4 || argc > 5 || (mode != "hash" && mode != "no-hash" && mode != "image-digest")) {
    std::fprintf(stderr, "usage: port_run <image> <output-folder> <hash|no-hash|image-digest> [pal|japanese|korean]\n");
    return 2;
  }
  lumo::port::PortRequest request;
  request.image = argv[1];
  request.output = argv[2];
  request.hashing = mode != "no-hash";
  request.imageDigest = mode == "image-digest";
  request.regionWord = argc == 5 ? argv[4] : "";
  request.jobs = lumo::port::DefaultJobs();
  return lumo::port::RunPort(request);
}

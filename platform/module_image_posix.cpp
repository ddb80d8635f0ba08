/*
 * Maps a whole file read-only and lists the payload items its trailer names, handing the result
 * out as an opaque module pointer.
 */
#include "platform/module_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

ModuleInstance OpenModuleImage(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* map = MAP_FAILED;
  // mmap refuses a zero length, so an empty file keeps MAP_FAILED and gives null.
  if (fstat(fd, &st) == 0 && st.st_size > 0)
    map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (map == MAP_FAILED) return nullptr;

  // Like a module's resources, the image stays mapped until the process ends.
  auto* image = new ModuleImage{static_cast<const std::uint8_t*>(map),
                                static_cast<std::size_t>(st.st_size), {}};
  std::uint64_t imageSize = 0;
  // A damaged trailer may have yielded some entries before the fault was met.
  if (!ReadPayloadTrailer(image->data, image->size, &imageSize, &image->entries))
    image->entries.clear();
  return image;
}

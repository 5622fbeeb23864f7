// One mesh layer on both sides of the upload: the memory arrays the mesher fills on the loader
// thread, then GL vertex and colour buffers (with a vertex-array object where the driver's
// works) drawn in ranges cut into batches. Upload, drawing and destruction run on the GL thread
// after the loader has finished. Drawing leaves no buffer bound and the colour array off.
#pragma once

#include <GLES/gl.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "app/world/mesh_arrays.h"

namespace gl {

// (first vertex, vertex count) pairs of at most batch vertices covering the range.
std::vector<std::pair<std::int32_t, std::int32_t>> draw_batches(std::int32_t first,
                                                                std::int32_t count,
                                                                std::int32_t batch);

class MeshBuffer {
 public:
  MeshBuffer() = default;
  ~MeshBuffer();
  MeshBuffer(const MeshBuffer&) = delete;
  MeshBuffer& operator=(const MeshBuffer&) = delete;

  // Moves the memory arrays into GL buffers and frees them; an empty buffer stays as it is.
  void upload();
  // Draws vertices [first, first + count) as triangles in calls of at most batch vertices.
  void draw(std::int32_t first, std::int32_t count, std::int32_t batch);

  bool uploaded() const { return uploaded_; }
  // Vertices held: the uploaded count, or the memory arrays' before the upload.
  std::int32_t vertex_count() const { return uploaded_ ? vertex_count_ : arrays.size(); }

  MeshArrays arrays;  // written by the mesher before the upload

 private:
  void create_buffers();
  void bind_arrays() const;
  void unbind_arrays() const;

  bool uploaded_ = false;
  std::int32_t vertex_count_ = 0;
  GLuint vertex_array_ = 0;
  GLuint vertex_buffer_ = 0;
  GLuint colour_buffer_ = 0;
};

}  // namespace gl

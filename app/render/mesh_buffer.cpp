/*
 * Moves a mesh's vertex and colour arrays into two GL array buffers and draws ranges of them as
 * triangles. draw calls upload itself, so the first draw of a filled mesh creates the buffers,
 * records the vertex count and frees the memory copies. Where vertex-array objects are usable,
 * create_buffers records the attribute pointers once and bind_arrays only binds the object.
 * Otherwise bind_arrays sets them on each draw.
 */
#include "app/render/mesh_buffer.h"

#include <GLES/glext.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "platform/gl_context.h"

namespace gl {

namespace {

// A mapped write whose unmapping reports corruption is retried this often before the data
// goes in through glBufferData instead.
constexpr int kMapAttempts = 3;

// Fills the bound GL_ARRAY_BUFFER with bytes: through a write-only mapping where the driver
// gives one, else (no mapping, or unmapping keeps failing) from the client copy.
void fill_bound_buffer(const void* data, std::size_t bytes, GLenum usage) {
  const Extensions& e = extensions();
  const GLsizeiptr size = static_cast<GLsizeiptr>(bytes);
  // The loop runs only when both mapping entry points exist. A null mapping leaves it at once for
  // the copying glBufferData below.
  for (int attempt = 0; attempt < kMapAttempts && e.map_buffer && e.unmap_buffer; ++attempt) {
    glBufferData(GL_ARRAY_BUFFER, size, nullptr, usage);
    void* target = e.map_buffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY_OES);
    if (!target) break;
    std::memcpy(target, data, bytes);
    // A false unmap means the mapped contents are lost, so the store is allocated and written
    // again.
    if (e.unmap_buffer(GL_ARRAY_BUFFER)) return;
  }
  glBufferData(GL_ARRAY_BUFFER, size, data, usage);
}

}  // namespace

std::vector<std::pair<std::int32_t, std::int32_t>> draw_batches(std::int32_t first,
                                                                std::int32_t count,
                                                                std::int32_t batch) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  // A batch of zero or less yields no pairs, so draw issues no draw call. Example: first 0, count
  // 10, batch 4 gives (0, 4), (4, 4), (8, 2).
  if (batch <= 0) return out;
  for (std::int32_t done = 0; done < count; done += batch)
    out.emplace_back(first + done, std::min(batch, count - done));
  return out;
}

MeshBuffer::~MeshBuffer() {
  if (vertex_array_ && extensions().delete_vertex_arrays)
    extensions().delete_vertex_arrays(1, &vertex_array_);
  if (vertex_buffer_) glDeleteBuffers(1, &vertex_buffer_);
  if (colour_buffer_) glDeleteBuffers(1, &colour_buffer_);
}

void MeshBuffer::upload() {
  // A mesh with no vertices is never uploaded and uploaded_ stays false, so draw skips it.
  if (uploaded_ || arrays.vertices.empty()) return;
  create_buffers();
  std::cout << "# of triangles: " << vertex_count_ / 3 << "\n";
  // The GL buffers hold the only copy from here on.
  std::vector<MeshVertex>().swap(arrays.vertices);
  std::vector<MeshColour>().swap(arrays.colours);
  uploaded_ = true;
}

void MeshBuffer::create_buffers() {
  // The count is taken before the arrays are freed, because vertex_count() reads the arrays until
  // uploaded_ is set.
  vertex_count_ = arrays.size();
  std::cout << "Creating buffer with " << vertex_count_ << " verts.\n";
  const std::size_t n = static_cast<std::size_t>(vertex_count_);

  glGenBuffers(1, &vertex_buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  fill_bound_buffer(arrays.vertices.data(), n * sizeof(MeshVertex), GL_STATIC_DRAW);
  // ES 1.1 has no stream-draw usage; dynamic-draw is its nearest.
  glGenBuffers(1, &colour_buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, colour_buffer_);
  fill_bound_buffer(arrays.colours.data(), n * sizeof(MeshColour), GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  const Extensions& e = extensions();
  if (e.vertex_arrays_usable) {
    e.gen_vertex_arrays(1, &vertex_array_);
    e.bind_vertex_array(vertex_array_);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    glEnableClientState(GL_VERTEX_ARRAY);
    // Positions are three shorts at byte 0 and texture coordinates two shorts at byte 8 of each
    // MeshVertex, both in vertex_buffer_.
    glVertexPointer(3, GL_SHORT, sizeof(MeshVertex), reinterpret_cast<const void*>(0));
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_SHORT, sizeof(MeshVertex), reinterpret_cast<const void*>(8));
    // Each pointer captures the buffer bound when it is set, so the colour buffer is bound before
    // glColorPointer.
    glBindBuffer(GL_ARRAY_BUFFER, colour_buffer_);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(MeshColour), reinterpret_cast<const void*>(0));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    e.bind_vertex_array(0);
  }
}

void MeshBuffer::bind_arrays() const {
  if (vertex_array_) {
    extensions().bind_vertex_array(vertex_array_);
    return;
  }
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  glVertexPointer(3, GL_SHORT, sizeof(MeshVertex), reinterpret_cast<const void*>(0));
  glTexCoordPointer(2, GL_SHORT, sizeof(MeshVertex), reinterpret_cast<const void*>(8));
  glBindBuffer(GL_ARRAY_BUFFER, colour_buffer_);
  glEnableClientState(GL_COLOR_ARRAY);
  glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(MeshColour), reinterpret_cast<const void*>(0));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void MeshBuffer::unbind_arrays() const {
  if (vertex_array_) {
    extensions().bind_vertex_array(0);
  } else {
    glDisableClientState(GL_COLOR_ARRAY);
  }
  // Client-array drawing elsewhere needs no buffer bound.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void MeshBuffer::draw(std::int32_t first, std::int32_t count, std::int32_t batch) {
  upload();
  if (!uploaded_ || count <= 0) return;
  first = std::max<std::int32_t>(first, 0);
  // Clamps the range to the uploaded vertices. With 100 vertices, first 90 and count 20 draws 10,
  // and a first at or past the end leaves count at zero or below.
  count = std::min(count, vertex_count_ - first);
  if (count <= 0) return;
  bind_arrays();
  for (const auto& [start, n] : draw_batches(first, count, batch))
    glDrawArrays(GL_TRIANGLES, start, n);
  unbind_arrays();
}

}  // namespace gl

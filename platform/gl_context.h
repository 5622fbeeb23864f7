// The headless stand-in for the phone's GL view: an OpenGL ES 1.1 context on Mesa's EGL with no
// window (surfaceless), drawing into a framebuffer object with RGBA8 colour and 16-bit depth
// renderbuffers so that glReadPixels works and the renderbuffer size answers as on the phone.
// A context is current on the thread that made it; every GL call must come from that thread.
#pragma once

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gl {

// Extension entry points the GLES library does not export: loaded through eglGetProcAddress
// into this one table, which tests may overwrite to force failures (a null map, a missing
// vertex-array object). Entries are null when the driver lacks them.
struct Extensions {
  PFNGLGENFRAMEBUFFERSOESPROC gen_framebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSOESPROC delete_framebuffers = nullptr;
  PFNGLBINDFRAMEBUFFEROESPROC bind_framebuffer = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFEROESPROC framebuffer_renderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSOESPROC check_framebuffer_status = nullptr;
  PFNGLGENRENDERBUFFERSOESPROC gen_renderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSOESPROC delete_renderbuffers = nullptr;
  PFNGLBINDRENDERBUFFEROESPROC bind_renderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEOESPROC renderbuffer_storage = nullptr;
  PFNGLGETRENDERBUFFERPARAMETERIVOESPROC get_renderbuffer_parameter = nullptr;
  PFNGLMAPBUFFEROESPROC map_buffer = nullptr;
  PFNGLUNMAPBUFFEROESPROC unmap_buffer = nullptr;
  PFNGLGENVERTEXARRAYSOESPROC gen_vertex_arrays = nullptr;
  PFNGLBINDVERTEXARRAYOESPROC bind_vertex_array = nullptr;
  PFNGLDELETEVERTEXARRAYSOESPROC delete_vertex_arrays = nullptr;
  void(GL_APIENTRYP point_size_pointer)(GLenum, GLsizei, const void*) = nullptr;
  // Vertex-array objects are advertised by Mesa's ES 1.1 but do not work there; the drawing code
  // uses them only when this is set (after a working-object probe).
  bool vertex_arrays_usable = false;
};

// The process-wide table; filled by the first GlContext, read and replaceable on the GL thread.
Extensions& extensions();

// True when the current context's extension string lists name exactly.
bool has_extension(const char* name);

class GlContext {
 public:
  // Makes the context current on this thread with a width x height framebuffer bound.
  // Throws std::runtime_error when EGL, the ES 1.1 context or the framebuffer is unavailable.
  GlContext(int width, int height);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  int width() const;
  int height() const;
  // Rebinds this context's framebuffer (after code that bound another).
  void bind_framebuffer() const;
  // Makes this context current on the calling thread again (after code that made another
  // current, as a desktop toolkit's own drawing may); false when EGL refuses.
  bool make_current() const;
  // This context is the calling thread's current one.
  bool is_current() const;
  // The framebuffer as RGBA bytes, rows top first (flipped from GL's bottom-first order).
  std::vector<std::uint8_t> read_pixels() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gl

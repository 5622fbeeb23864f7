/*
 * Makes a headless OpenGL ES 1.1 context through EGL and points its drawing at a framebuffer
 * object. The constructor opens a display (Mesa's surfaceless platform when offered) and picks a
 * configuration. It then creates a version 1 context, makes it current with no surface or with a
 * 1x1 pbuffer, fills the shared Extensions table, and builds the framebuffer from colour and depth
 * renderbuffers. Any failure releases what was made and rethrows. Impl::release undoes this but
 * leaves the display initialised, and read_pixels reads the framebuffer back with rows flipped to
 * top first.
 */
#include "platform/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <stdexcept>

namespace gl {

namespace {

// The slot's own type is the cast target, so one template serves every entry.
template <typename F>
void load(F& slot, const char* name) {
  slot = reinterpret_cast<F>(eglGetProcAddress(name));
}

// Runs on every GlContext construction, so entries a test replaced earlier are overwritten by the
// next context.
void load_extensions(Extensions& e) {
  load(e.gen_framebuffers, "glGenFramebuffersOES");
  load(e.delete_framebuffers, "glDeleteFramebuffersOES");
  load(e.bind_framebuffer, "glBindFramebufferOES");
  load(e.framebuffer_renderbuffer, "glFramebufferRenderbufferOES");
  load(e.check_framebuffer_status, "glCheckFramebufferStatusOES");
  load(e.gen_renderbuffers, "glGenRenderbuffersOES");
  load(e.delete_renderbuffers, "glDeleteRenderbuffersOES");
  load(e.bind_renderbuffer, "glBindRenderbufferOES");
  load(e.renderbuffer_storage, "glRenderbufferStorageOES");
  load(e.get_renderbuffer_parameter, "glGetRenderbufferParameterivOES");
  load(e.map_buffer, "glMapBufferOES");
  load(e.unmap_buffer, "glUnmapBufferOES");
  load(e.gen_vertex_arrays, "glGenVertexArraysOES");
  load(e.bind_vertex_array, "glBindVertexArrayOES");
  load(e.delete_vertex_arrays, "glDeleteVertexArraysOES");
  load(e.point_size_pointer, "glPointSizePointerOES");
}

// An object that binds without a GL error and survives a rebind is taken as working; Mesa's
// ES 1.1 fails here while listing the extension.
bool probe_vertex_arrays(const Extensions& e) {
  if (!has_extension("GL_OES_vertex_array_object") || !e.gen_vertex_arrays ||
      !e.bind_vertex_array || !e.delete_vertex_arrays)
    return false;
  // Empties pending errors so that any error read below comes from the probe.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint vao = 0;
  e.gen_vertex_arrays(1, &vao);
  // A zero name counts as failure even when no error is raised.
  bool ok = vao != 0 && glGetError() == GL_NO_ERROR;
  if (ok) {
    e.bind_vertex_array(vao);
    ok = glGetError() == GL_NO_ERROR;
    // The second bind, back to 0, is the rebind that must also raise no error, and it leaves no
    // object bound.
    e.bind_vertex_array(0);
    ok = ok && glGetError() == GL_NO_ERROR;
  }
  if (vao) e.delete_vertex_arrays(1, &vao);
  // Drains errors the probe caused so the caller's next glGetError does not see them.
  while (glGetError() != GL_NO_ERROR) {
  }
  return ok;
}

EGLDisplay open_display() {
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // Client extensions are queried with EGL_NO_DISPLAY; a null string skips the surfaceless
  // platform.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (get_platform_display && client && std::strstr(client, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d =
        get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY) return d;
  }
  // The default display, used also when the surfaceless platform gives no display.
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

}  // namespace

Extensions& extensions() {
  // One table for every context in the process, built on first use.
  static Extensions table;
  return table;
}

bool has_extension(const char* name) {
  const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!all) return false;
  const std::size_t n = std::strlen(name);
  // A bare strstr would match "GL_OES_framebuffer" inside "GL_OES_framebuffer_object"; a hit
  // counts only between spaces or the string ends, and the search resumes one past each hit.
  for (const char* p = std::strstr(all, name); p; p = std::strstr(p + 1, name)) {
    const bool starts = p == all || p[-1] == ' ';
    const bool ends = p[n] == '\0' || p[n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

struct GlContext::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  GLuint framebuffer = 0;
  GLuint colour = 0;
  GLuint depth = 0;
  int width = 0;
  int height = 0;

  void release() {
    const Extensions& e = extensions();
    // GL objects are deleted while the context is still current, before eglMakeCurrent lets go of
    // it; with no context made, no GL call is made.
    if (context != EGL_NO_CONTEXT && display != EGL_NO_DISPLAY) {
      if (framebuffer && e.delete_framebuffers) e.delete_framebuffers(1, &framebuffer);
      if (colour && e.delete_renderbuffers) e.delete_renderbuffers(1, &colour);
      if (depth && e.delete_renderbuffers) e.delete_renderbuffers(1, &depth);
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
    // A surface exists only when the pbuffer path was taken.
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    // The display stays initialised for the life of the process: terminating it unloads the
    // driver, and a later context in the same process would load it again.
    context = EGL_NO_CONTEXT;
    surface = EGL_NO_SURFACE;
    display = EGL_NO_DISPLAY;
  }
};

GlContext::GlContext(int width, int height) : impl_(std::make_unique<Impl>()) {
  // Checked before any EGL work, so bad sizes throw invalid_argument rather than runtime_error and
  // nothing needs releasing.
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
    throw std::invalid_argument("GL framebuffer size out of range");
  Impl& m = *impl_;
  m.width = width;
  m.height = height;
  try {
    m.display = open_display();
    if (m.display == EGL_NO_DISPLAY || !eglInitialize(m.display, nullptr, nullptr))
      throw std::runtime_error("EGL display unavailable");
    if (!eglBindAPI(EGL_OPENGL_ES_API)) throw std::runtime_error("EGL has no OpenGL ES");

    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT, EGL_SURFACE_TYPE,
                                 EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Asks first for ES with pbuffer support; if none matches, any ES configuration is taken,
    // which is enough for the surfaceless path.
    if (!eglChooseConfig(m.display, attributes, &config, 1, &count) || count < 1) {
      const EGLint any[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT, EGL_NONE};
      if (!eglChooseConfig(m.display, any, &config, 1, &count) || count < 1)
        throw std::runtime_error("no EGL configuration for OpenGL ES 1.1");
    }
    // A client version of 1 selects OpenGL ES 1.x.
    const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
    m.context = eglCreateContext(m.display, config, EGL_NO_CONTEXT, context_attributes);
    if (m.context == EGL_NO_CONTEXT)
      throw std::runtime_error("cannot create an OpenGL ES 1.1 context");

    // Surfaceless where the display allows it, else a tiny pbuffer just to make it current:
    // drawing always goes to the framebuffer object below.
    const char* display_ext = eglQueryString(m.display, EGL_EXTENSIONS);
    const bool surfaceless = display_ext && std::strstr(display_ext, "EGL_KHR_surfaceless_context");
    if (!surfaceless) {
      const EGLint pbuffer[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      // If this fails, the surface stays EGL_NO_SURFACE and eglMakeCurrent below decides whether
      // the context can be used.
      m.surface = eglCreatePbufferSurface(m.display, config, pbuffer);
    }
    if (!eglMakeCurrent(m.display, m.surface, m.surface, m.context))
      throw std::runtime_error("cannot make the OpenGL ES context current");

    Extensions& e = extensions();
    // Loaded while the context is current; only the framebuffer-object entries are required below,
    // and the others may stay null.
    load_extensions(e);
    if (!e.gen_framebuffers || !e.bind_framebuffer || !e.gen_renderbuffers ||
        !e.bind_renderbuffer || !e.renderbuffer_storage || !e.framebuffer_renderbuffer ||
        !e.check_framebuffer_status)
      throw std::runtime_error("OpenGL ES framebuffer objects unavailable");
    // The probe runs with the context current and before any framebuffer exists.
    e.vertex_arrays_usable = probe_vertex_arrays(e);

    e.gen_framebuffers(1, &m.framebuffer);
    // The framebuffer stays bound when the constructor returns, so drawing goes to it from the
    // start.
    e.bind_framebuffer(GL_FRAMEBUFFER_OES, m.framebuffer);
    e.gen_renderbuffers(1, &m.colour);
    e.bind_renderbuffer(GL_RENDERBUFFER_OES, m.colour);
    e.renderbuffer_storage(GL_RENDERBUFFER_OES, GL_RGBA8_OES, width, height);
    e.framebuffer_renderbuffer(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES,
                               m.colour);
    e.gen_renderbuffers(1, &m.depth);
    e.bind_renderbuffer(GL_RENDERBUFFER_OES, m.depth);
    e.renderbuffer_storage(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT16_OES, width, height);
    e.framebuffer_renderbuffer(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES,
                               m.depth);
    // Rebinding colour last makes GL_RENDERBUFFER_OES queries answer with the colour buffer's
    // width and height.
    e.bind_renderbuffer(GL_RENDERBUFFER_OES, m.colour);
    if (e.check_framebuffer_status(GL_FRAMEBUFFER_OES) != GL_FRAMEBUFFER_COMPLETE_OES)
      throw std::runtime_error("OpenGL ES framebuffer incomplete");
    glViewport(0, 0, width, height);
    // Drains errors so the caller starts with none pending.
    while (glGetError() != GL_NO_ERROR) {
    }
  } catch (...) {
    // release handles a partial build, since each handle is checked against its empty value.
    m.release();
    throw;
  }
}

GlContext::~GlContext() {
  // Deletes the GL objects and destroys the context and surface; the display stays initialised.
  impl_->release();
}

int GlContext::width() const {
  return impl_->width;
}
int GlContext::height() const {
  return impl_->height;
}

bool GlContext::make_current() const {
  // The same surface serves drawing and reading; on the surfaceless path it is EGL_NO_SURFACE.
  return eglMakeCurrent(impl_->display, impl_->surface, impl_->surface, impl_->context) == EGL_TRUE;
}

bool GlContext::is_current() const {
  // Compares only the context handle, not the surface or display.
  return eglGetCurrentContext() == impl_->context;
}

void GlContext::bind_framebuffer() const {
  // Relies on the entry the constructor required to be non-null.
  extensions().bind_framebuffer(GL_FRAMEBUFFER_OES, impl_->framebuffer);
}

std::vector<std::uint8_t> GlContext::read_pixels() const {
  const int w = impl_->width, h = impl_->height;
  std::vector<std::uint8_t> bottom_first(static_cast<std::size_t>(w) * h * 4);
  // Alignment 1 keeps rows packed with no padding between them.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_first.data());
  std::vector<std::uint8_t> out(bottom_first.size());
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  // GL row 0 is the bottom, so output row y takes GL row h-1-y; with h = 4, output row 0 comes
  // from GL row 3.
  for (int y = 0; y < h; ++y) std::memcpy(&out[y * row], &bottom_first[(h - 1 - y) * row], row);
  return out;
}

}  // namespace gl

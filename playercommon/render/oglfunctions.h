#pragma once
// Entry points the OpenGL device looks up by name at Init; null when their extension is switched off.
#include <QOpenGLContext>

namespace render::ogl {

struct Functions {
    PFNGLBINDFRAMEBUFFEREXTPROC BindFramebufferEXT = nullptr;
    PFNGLDELETEFRAMEBUFFERSEXTPROC DeleteFramebuffersEXT = nullptr;
    PFNGLGENFRAMEBUFFERSEXTPROC GenFramebuffersEXT = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC CheckFramebufferStatusEXT = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DEXTPROC FramebufferTexture2DEXT = nullptr;
    void* AddSwapHintRectWIN = nullptr;  // looked up for the log line only
    PFNGLPROGRAMSTRINGARBPROC ProgramStringARB = nullptr;
    PFNGLBINDPROGRAMARBPROC BindProgramARB = nullptr;
    PFNGLGENPROGRAMSARBPROC GenProgramsARB = nullptr;
    PFNGLDELETEPROGRAMSARBPROC DeleteProgramsARB = nullptr;
    PFNGLACTIVETEXTUREARBPROC ActiveTextureARB = nullptr;
    PFNGLCLIENTACTIVETEXTUREARBPROC ClientActiveTextureARB = nullptr;
    PFNGLMULTITEXCOORD2DARBPROC MultiTexCoord2dARB = nullptr;
    PFNGLGENERATEMIPMAPPROC GenerateMipmap = nullptr;
};

// Process-wide, as the driver's entry points are; written by Init on the render thread.
Functions& Gl();

}  // namespace render::ogl

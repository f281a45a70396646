// An image's own properties at its lookup: how its upload is brightened, limited in size and
// filtered for clarity, and the wrap its texture keeps. The image keeps the record for its life.
#include <algorithm>

#include "renderer/gl/gl_proc.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"

namespace {
constexpr float kPropsClarityStrength = 1.4f;   // when a file asks for clarity without a strength
}

propsfile_t* GL_LoadImageProps(const char* name, int type)
{
    props_sink = Props_ConsoleSink;
    propsfile_t* props = Props_LoadForImage(name);
    const props_image_settings_t s = Props_ImageSettings(props);
    if (s.scale_mode >= 0) r_load.scale_mode = s.scale_mode;
    // The upload buffers and the driver hold no more than the driver's own largest size.
    r_load.props_limit = s.max_size ? std::min(s.max_size, GL_MaxTextureSize()) : 0;
    if (r_load.props_limit) r_load.size_limit = r_load.props_limit;
    r_load.clarity = r_images.clarity;
    if (s.strength_given) r_load.clarity.strength = s.clarity;
    if (s.radius_given) r_load.clarity.radius = s.clarity_radius;
    if (s.sharpen_given) r_load.clarity.sharpen = s.sharpen;
    if (s.clarity_given && !s.strength_given && r_load.clarity.strength <= 0)
        r_load.clarity.strength = kPropsClarityStrength;
    if (s.clarity_given && r_load.clarity.strength > 0)
        r_load.clarity_mode = 2;
    else
        r_load.clarity_mode = (type == IK_WALL && r_load.clarity.strength > 0) ? 1 : 0;
    return props;
}

void GL_KeepImageProps(image_t* image, propsfile_t* props)
{
    if (!image) {
        delete props;
        return;
    }
    image->props = props;
    if (Props_ImageSettings(props).wrap_clamp) {
        GL_BindTexture(image->texnum);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
}

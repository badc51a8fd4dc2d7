// The image onto a Propeller 2: by our loader where it is asked for and
// built in, with the ROM's text as the way back when our loader cannot take
// it; by the ROM's text alone otherwise.
#include <cstdio>

#include "p2/propeller2.h"
#include "serial/rs232.h"

#ifdef BRIMSEL_HAVE_P2_LOADER
#include "chip/p2_loader_code.h" // p2/loader.spin2, assembled as brimsel was built
#endif

std::span<const unsigned char> p2_loader_program()
{
#ifdef BRIMSEL_HAVE_P2_LOADER
    return {p2_loader_code, p2_loader_code_size};
#else
    return {};
#endif
}

int p2_load(int port, const unsigned char *image, size_t size, const P2Options &options,
            const Progress &progress, bool *unanswered, std::span<const unsigned char> loader)
{
    if (unanswered != nullptr)
        *unanswered = false;
    if (options.loader == P2Loader::rom)
        return p2_download(port, image, size, options, progress, unanswered);
    if (loader.empty()) {
        if (options.report.diagnose)
            say(options.report, "this brimsel was built without our loader: the ROM's text "
                                "takes the image\n");
        return p2_download(port, image, size, options, progress, unanswered);
    }
    switch (p2_fast_download(port, loader, image, size, options, progress)) {
    case FastLoad::started:
        return 0;
    case FastLoad::unanswered:
        if (unanswered != nullptr)
            *unanswered = true;
        return -1;
    case FastLoad::damaged:
    case FastLoad::port_stopped:
        return -1;
    case FastLoad::fall_back:
        break;
    }
    // Our loader may still run on the chip: a reset ends it, and the ROM
    // takes the image as it always did.
    if (options.report.diagnose)
        say(options.report, "our loader did not take the image: a reset, and the ROM's text\n");
    if (!p2_connect(port, options)) {
        if (ComportFailure(port) == PortFailure::working)
            say(options.report, "Error: the Propeller 2 did not answer again after its reset\n");
        return -1;
    }
    return p2_download(port, image, size, options, progress, unanswered);
}

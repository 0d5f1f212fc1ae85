// Compiled for IA-32 and x86-64 by the build so that every declaration's
// static_asserts are checked in both architectures.
#include "firmware/base_types.h"
#include "firmware/component_name2.h"
#include "firmware/device_path.h"
#include "firmware/driver_binding.h"
#include "firmware/graphics_output.h"
#include "firmware/hardware_access.h"
#include "firmware/hii_database.h"
#include "firmware/hii_font.h"
#include "firmware/simple_text_output.h"
#include "firmware/system_table.h"

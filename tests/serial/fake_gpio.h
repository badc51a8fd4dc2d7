#pragma once
// GPIO chips for a machine that has none: the kernel's GPIO character device
// as a program sees it through open, ioctl, close and a listing of /dev,
// served by fake_driver.cpp's wrappers. The chips answer the chip info and
// line info requests, take line requests (one line held by another program
// refuses them), and keep each line's level; fake_driver notes every call.
#include <dirent.h>
#include <string>

// The machines, by name:
//   pi4      gpiochip0 "pinctrl-bcm2711", 58 lines: ID_SDA, ID_SCL, GPIO2 to
//            GPIO27, the rest unnamed; GPIO22 held by "gpioset".
//            gpiochip1 "raspberrypi-exp-gpio", 8 named lines.
//   pi5      gpiochip0 "pinctrl-rp1", 54 lines named as on the pi4; then
//            gpiochip10 to 13, "gpio-brcmstb@...", unnamed lines.
//   pi5-old  the same chips numbered as older kernels did: the four
//            gpio-brcmstb chips are gpiochip0 to 3, pinctrl-rp1 gpiochip4.
//   denied   the pi4's chips, which the user may not open (EACCES).
//   none     no GPIO chip at all.
// An empty name (or any other) leaves everything to the system.
void fake_gpio_machine(const std::string &name);

// What the wrappers ask. Each gives false when the call is not the fake's,
// and then the system makes it.
bool fake_gpio_open(const char *path, int *result);
bool fake_gpio_ioctl(int fd, unsigned long request, void *arg, int *result);
// Before the descriptor is closed: a line request's descriptor lets its
// line go. Gives the line's level then (0 or 1), or -1 for a chip's
// descriptor; false when the descriptor is not the fake's.
bool fake_gpio_close(int fd, int *level);
bool fake_gpio_opendir(const char *path, DIR **result);
bool fake_gpio_readdir(DIR *dir, dirent **result);
bool fake_gpio_closedir(DIR *dir);
// The level of a line now (0 or 1), -1 when no request holds it.
int fake_gpio_level(int chip, unsigned offset);

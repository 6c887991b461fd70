/*
 * Hands the command line to the application object and returns its exit status.
 */
#include "my_application.h"

int main(int argc, char **argv) {
    MyApplication application(argc, argv);
    return application.run();
}

/*
 * The first call builds the shared notifier; concurrent first calls wait.
 */
#include "linkevents.h"

LinkEvents *LinkEvents::instance()
{
    static LinkEvents events;
    return &events;
}

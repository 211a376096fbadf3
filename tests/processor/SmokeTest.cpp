#include "processor/RuvoProcessor.h"

#include <gtest/gtest.h>

TEST (Processor, HasAllParameters)
{
    ruvo::RuvoProcessor processor;
    EXPECT_EQ (processor.getName(), "Ruvo");
    EXPECT_GE (processor.getParameters().size(), 7);
}

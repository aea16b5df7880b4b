# What opens or ends a sanitizer report (AddressSanitizer, LeakSanitizer,
# ThreadSanitizer, MemorySanitizer, UndefinedBehaviorSanitizer; an undefined-behaviour
# check that only prints says "runtime error:"): the same text scripts/test looks for.
# Every test's FAIL_REGULAR_EXPRESSION, so a report fails its test whatever its status;
# a file of its own so that scripts/test's own check sets its small suite up the same.
set(KELMAR_SANITIZER_REPORT
  "(ERROR|WARNING|SUMMARY): (Address|Leak|Thread|Memory|UndefinedBehavior)Sanitizer|: runtime error: ")

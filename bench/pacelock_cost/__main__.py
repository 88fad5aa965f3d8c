"""python3 -m bench.pacelock_cost: the rounds of cost.py from the command line."""
import sys

from bench.pacelock_cost import cost

sys.exit(cost.main())

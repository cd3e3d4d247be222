import sys

from tavlora_chart.cli import main

sys.exit(main())

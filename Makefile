# The two commands of the README. Each does its own set-up (scripts/bootstrap) first.
.PHONY: run test
run:
	scripts/bootstrap
	scripts/run

test:
	scripts/bootstrap
	scripts/test

"""Command-line rendering of Tavlora charts with the tavlora_scores_rs module."""
